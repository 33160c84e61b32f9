// Checks of host names, versions and constraints that relate several results to each other.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <string_view>
#include <vector>

#include "versioning/version.h"

namespace ovpolicy::fuzz {

/// Expects the labels of the ASCII name `ascii`, each converted alone, to join (with the final
/// dot, if any) into `unicode`, the whole name's Unicode form.
void ExpectLabelByLabel(std::string_view ascii, std::string_view unicode);

/// Checks the order of `versions`: reflexive and antisymmetric, transitive where the pre-release
/// rules allow (among releases, and among versions of one segment count whose pre-releases
/// have no numeric part), a release above its own pre-releases, metadata ignored; sorting keeps
/// the versions and orders the releases.
void ExpectVersionOrder(const std::vector<versioning::Version>& versions);

/// Expects each constraint on `v` itself to hold exactly for the operators that admit equality,
/// and the pessimistic constraint on `v` to exclude its upper bound.
void ExpectConstraintsOn(const versioning::Version& v);

}  // namespace ovpolicy::fuzz
