// Unquoting of the legacy reader's double-quoted string literals.
#pragma once

#include <string>
#include <string_view>

#include "errors/error.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::vyr1::strconv {

/// Returns the text of a native string literal `s` (quotes included): escapes resolved, an
/// interpolation "${...}" kept verbatim up to its matching brace, malformed bytes read as
/// U+FFFD. Fails with "invalid syntax" for anything it refuses.
errors::Result<std::string> Unquote(std::string_view s);

/// Returns the text of a JSON-form string literal `s` (quotes included) by the standard
/// unquoting: the escapes `Unquote` knows, except that a u or U escape naming a surrogate
/// fails; "${" is ordinary text and a raw newline fails anywhere. Fails with "invalid syntax".
errors::Result<std::string> UnquoteStandard(std::string_view s);

}  // namespace ovpolicy::vyr1::strconv
