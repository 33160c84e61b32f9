// The enforcement level of a policy set: how a failed condition is reported.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "vyr/diagnostic.h"
#include "vyr/range.h"

// Thread-safety: constants and stateless functions.
namespace ovpolicy::policy::types {

/// The three valid levels; their texts are "advisory", "mandatory_overridable", "mandatory".
enum class EnforcementLevel { Advisory, MandatoryOverridable, Mandatory };

/// The level of a policy set whose files name none.
inline constexpr EnforcementLevel kDefaultEnforcementLevel = EnforcementLevel::Mandatory;

/// Returns the level's text; aborts with "unknown enforcement level" outside the three.
std::string_view String(EnforcementLevel level);

/// Returns the level whose text is exactly `text` (case-sensitive), or none.
std::optional<EnforcementLevel> ParseEnforcementLevel(std::string_view text);

/// Checks the text of an evaluated `enforcement_level`: a valid text gives its level and no
/// diagnostics; anything else gives "mandatory" and one error with `range` as its subject.
std::pair<EnforcementLevel, vyr::Diagnostics> ValidateEnforcementLevelString(
    std::string_view text, const vyr::Range& range);

}  // namespace ovpolicy::policy::types
