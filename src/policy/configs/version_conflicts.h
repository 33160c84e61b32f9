// Provider version constraints that no single version satisfies, across policy sets.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "policy/configs/policy_files.h"
#include "versioning/version.h"
#include "vyr/diagnostic.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::policy::configs {

/// One "Conflicting provider version constraints" error per provider whose constraints, over
/// all sets, leave no version; sets in directory order, providers by first appearance.
vyr::Diagnostics ValidateRequiredProviderConstraints(
    const std::map<std::string, std::shared_ptr<PolicyFile>>& files);

/// Whether no version satisfies every comma-separated term of `constraint`, as far as the
/// terms' bounds tell ("!=" terms and terms that do not parse are ignored).
bool ConstraintsDisjoint(std::string_view constraint);

/// One bound of a version range.
struct VersionBound {
  versioning::Version V;
  /// Whether `v` itself satisfies the bound.
  bool Inclusive = false;
};

/// The bounds one trimmed term gives.
struct TermBounds {
  std::optional<VersionBound> Lower;
  std::optional<VersionBound> Upper;
  /// Whether the term gave bounds at all.
  bool Ok = false;
};
TermBounds BoundsForTerm(std::string_view term);

/// The exclusive upper bound of "~> `version`": the second-to-last piece raised, later pieces
/// zero; none for a one-piece version (it has no upper bound) or a piece that is no integer.
std::optional<versioning::Version> TildeUpper(std::string_view version);

/// The tighter of `current` (none: `candidate`) and `candidate`; `lower` says which side.
VersionBound TighterBound(const std::optional<VersionBound>& current, const VersionBound& candidate,
                          bool lower);

}  // namespace ovpolicy::policy::configs
