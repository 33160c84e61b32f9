// UTS #46 processing with the lookup profile: non-transitional mapping (which lower-cases),
// STD3 ASCII rules, hyphen and joiner checks and the Bidi rule.
#pragma once

#include <string>
#include <string_view>

#include "svchost/error.h"

namespace ovpolicy::svchost {

/// Converts a domain name to its ASCII form (punycode for non-ASCII labels), checking that
/// every label of the result holds only letters, digits and hyphens.
Result<std::string> NameToAscii(std::string_view name);

/// Converts a domain name to its Unicode form, validating it as NameToAscii does.
Result<std::string> NameToUnicode(std::string_view name);

/// Converts one label to its mapped Unicode form.
Result<std::string> LabelToUnicode(std::string_view label);

}  // namespace ovpolicy::svchost
