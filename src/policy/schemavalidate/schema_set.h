// Provider schemas and the checked set of them that schema validation reads.
#pragma once

// Thread-safety: a SchemaSet is immutable once `NewSchemaSet` returns it; share it freely.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "value/type.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::policy::schemavalidate {

/// Type names to their value types, in byte order of the names.
using TypeMap = std::map<std::string, value::ValueType, std::less<>>;

/// The schema of one provider release.
struct ProviderSchema {
  /// Identifies the provider; labels and ownership refer to it.
  std::string Type;
  /// The other labels under which policies name the provider.
  std::vector<std::string> LocalNames;
  /// The type of the provider configuration.
  value::ValueType Config;
  /// Resource type name to its type.
  TypeMap Resources;
  /// Data-source type name to its type.
  TypeMap DataSources;
};

/// Checked provider schemas: every resource type, data-source type and label has one owner.
class SchemaSet {
 public:
  /// Provider type to the set's own copy of its schema.
  using ProviderMap = std::map<std::string, ProviderSchema, std::less<>>;
  /// A name to the owning provider's type.
  using OwnerMap = std::map<std::string, std::string, std::less<>>;

  /// The schema of provider `type`, or null.
  const ProviderSchema* Provider(std::string_view type) const;
  /// The schema of the provider that offers resource type `name`, or null.
  const ProviderSchema* ResourceOwner(std::string_view name) const;
  /// The schema of the provider that offers data-source type `name`, or null.
  const ProviderSchema* DataSourceOwner(std::string_view name) const;
  /// The schema of the provider that `label` identifies, or null.
  const ProviderSchema* LabelOwner(std::string_view label) const;

  /// Every provider, by type.
  const ProviderMap& Providers() const { return providers_; }

 private:
  friend struct SchemaSetBuilder;
  const ProviderSchema* Owner(const OwnerMap& owners, std::string_view name) const;

  ProviderMap providers_;
  OwnerMap resourceOwner_;
  OwnerMap dataSourceOwner_;
  OwnerMap labelOwner_;
};

/// What `NewSchemaSet` returns: a set, or none and the errors that prevented it.
struct NewSchemaSetResult {
  std::shared_ptr<const SchemaSet> Set;
  vyr::Diagnostics Diags;
};

/// Checks `schemas` in list order and builds the set; any diagnostic (all are errors without a
/// subject) means no set.
NewSchemaSetResult NewSchemaSet(const std::vector<ProviderSchema>& schemas);

/// Adds "Invalid provider schema type" to `diags` and returns false unless `type` is an object
/// type; `kind` and `name` name the schema in the detail.
bool ValidateObjectType(std::string_view kind, std::string_view name, const value::ValueType& type,
                        vyr::Diagnostics& diags);

}  // namespace ovpolicy::policy::schemavalidate
