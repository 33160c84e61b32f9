// The acquired provider schemas of one command: each provider's lower and upper release, and
// the one owner of every resource type, data-source type and provider label.
#pragma once

// Thread-safety: complete when `NewResolvedSchemas` returns, then only read; share freely.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "value/type.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::validate {

/// Which end of the matching releases a schema version is; 0 when only one was acquired.
enum class Bound : int { Unknown = 0, Lower = 1, Upper = 2 };

/// "lower", "upper" or "unknown".
std::string_view BoundString(Bound b);

/// Type name to value type.
using SchemaTypeMap = std::map<std::string, value::ValueType>;

/// One acquired release of a provider.
struct SchemaVersion {
  validate::Bound Bound = validate::Bound::Unknown;
  /// The release's version text; empty for a development override.
  std::string Version;
  value::ValueType Config = value::ValueType::EmptyObject();
  SchemaTypeMap Resources;
  SchemaTypeMap DataSources;
};

/// One provider type with its acquired releases.
struct Provider {
  std::string Type;
  /// Byte order, without repeats.
  std::vector<std::string> LocalNames;
  /// Lower bound first, then upper; one entry for a single release.
  std::vector<SchemaVersion> Versions;

  /// Adds `name` unless present and keeps the list sorted.
  void AddLocalName(const std::string& name);
};

/// One acquired release as resolution receives it.
struct ProviderContribution {
  std::string Type;
  std::vector<std::string> LocalNames;
  validate::Bound Bound = validate::Bound::Unknown;
  std::string Version;
  value::ValueType Config = value::ValueType::EmptyObject();
  SchemaTypeMap Resources;
  SchemaTypeMap DataSources;
};

/// A provider label that matched a pattern, with the provider that owns it.
struct ProviderLabelMatch {
  std::string Label;
  const validate::Provider* Provider = nullptr;
};

/// Name to owning provider type.
using OwnerMap = std::map<std::string, std::string, std::less<>>;
/// Names that two providers claimed.
using ConflictSet = std::set<std::string, std::less<>>;

/// The resolved schemas of all declared providers.
struct ResolvedSchemas {
  std::map<std::string, validate::Provider, std::less<>> Providers;
  OwnerMap ResourceOwners;
  OwnerMap DataSourceOwners;
  OwnerMap LabelOwners;
  /// Ownership collisions, in the order found.
  vyr::Diagnostics Diagnostics;
  ConflictSet ResourceConflict;
  ConflictSet DataSourceConflict;
  ConflictSet LabelConflict;

  /// The owned resource types that `pattern` matches, sorted; at most the pattern itself when it
  /// holds no "*".
  std::vector<std::string> ResourceTypesMatching(std::string_view pattern) const;
  /// One match per owning provider in type order, with that provider's smallest matching label.
  std::vector<ProviderLabelMatch> ProvidersMatchingLabel(std::string_view pattern) const;
  /// The provider that owns resource type `type`, or null.
  const validate::Provider* ResourceOwner(std::string_view type) const;
  /// The provider that owns label `label`, or null.
  const validate::Provider* LabelOwner(std::string_view label) const;
};

/// Builds the resolved schemas from the contributions in order, recording collisions.
std::shared_ptr<const ResolvedSchemas> NewResolvedSchemas(
    const std::vector<ProviderContribution>& contribs);

/// Records that `owner` offers `name` of `kind`; a second owner moves the name to `conflicts`
/// and adds a collision error to `diags`.
void Claim(OwnerMap& owners, ConflictSet& conflicts, vyr::Diagnostics& diags, std::string_view kind,
           const std::string& name, const std::string& owner);

/// `ProvidersMatchingLabel` of `resolved`, empty when there are none.
std::vector<ProviderLabelMatch> ProvidersMatchingLabel(const ResolvedSchemas* resolved,
                                                       std::string_view pattern);

}  // namespace ovpolicy::validate
