// The providers that all loaded policy sets require, merged into one entry per address, and
// the advice for version constraints that leave the highest checked release open.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovaddr/provider.h"
#include "policy/configs/policy_files.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::validate {

/// Policy-set directory to its parsed policy set.
using PolicySets = std::map<std::string, std::shared_ptr<const policy::configs::PolicyFile>>;

/// One local name of one `required_providers` declaration.
struct Entry {
  std::string Name;
  std::string Source;
  /// The declaration's constraint on its first local name; empty on the others.
  std::string Version;
  /// The key of the policy set that holds the declaration.
  std::string File;
  vyr::Range Rng;
};

/// One provider address with everything the policy sets declare for it.
struct MergedProvider {
  ovaddr::Provider Addr;
  /// The source text of the first entry.
  std::string Source;
  /// The non-empty constraints of the entries, trimmed, joined by ", ".
  std::string Version;
  /// The local names, without repeats, in entry order.
  std::vector<std::string> Names;
  /// The range of the first entry.
  vyr::Range Rng;
};

/// The merged providers sorted by address text, and the merge errors.
struct MergeResult {
  std::vector<MergedProvider> Providers;
  vyr::Diagnostics Diags;
};

/// Folds the `required_providers` of every policy set into one provider per address; reports
/// invalid sources and one type declared from two addresses.
MergeResult MergeRequiredProviders(const PolicySets& sets);

/// One "Loosely-bounded provider version" warning per provider whose constraint is open.
vyr::Diagnostics RequiredProviderWarnings(const std::vector<MergedProvider>& providers);

/// The advice for `constraint` of provider `type`; empty when it is bounded on both sides.
std::string VersionConstraintAdvice(std::string_view type, std::string_view constraint);

/// Whether the comma-separated `constraint` has a lower bound and whether it has an upper one.
std::pair<bool, bool> ConstraintBounds(std::string_view constraint);

}  // namespace ovpolicy::validate
