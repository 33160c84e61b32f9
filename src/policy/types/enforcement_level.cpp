/*
 * Converts enforcement levels to and from their texts. ParseEnforcementLevel compares its input
 * with what String gives for each level instead of keeping a second table, and
 * ValidateEnforcementLevelString turns a failed parse into a diagnostic.
 */
#include "policy/types/enforcement_level.h"

#include "errors/fatal.h"

namespace ovpolicy::policy::types {

std::string_view String(EnforcementLevel level) {
  switch (level) {
    case EnforcementLevel::Advisory: return "advisory";
    case EnforcementLevel::MandatoryOverridable: return "mandatory_overridable";
    case EnforcementLevel::Mandatory: return "mandatory";
  }
  errors::Fatal("unknown enforcement level");
}

std::optional<EnforcementLevel> ParseEnforcementLevel(std::string_view text) {
  // A new level must be added to this list as well as to the switch in String, or its text is
  // rejected.
  for (EnforcementLevel level : {EnforcementLevel::Advisory, EnforcementLevel::MandatoryOverridable,
                                 EnforcementLevel::Mandatory}) {
    if (text == String(level)) return level;
  }
  return std::nullopt;
}

std::pair<EnforcementLevel, vyr::Diagnostics> ValidateEnforcementLevelString(
    std::string_view text, const vyr::Range& range) {
  if (auto level = ParseEnforcementLevel(text)) return {*level, vyr::Diagnostics()};
  vyr::Diagnostics diags;
  diags.Append(
      vyr::MakeDiagnostic(vyr::DiagError, "Invalid enforcement level",
                          "The enforcement level must be a string, and should be either `advisory` "
                          "`mandatory_overridable` or `mandatory`.",
                          range.Ptr()));
  // The caller gets a usable level even on failure, so only the diagnostics tell this fallback
  // from a written "mandatory".
  return {kDefaultEnforcementLevel, diags};
}

}  // namespace ovpolicy::policy::types
