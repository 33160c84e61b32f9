// Header names and values as the HTTP client accepts them.
#pragma once

#include <string>
#include <string_view>

namespace ovpolicy::http {

/// True when `name` is a non-empty HTTP token (RFC 9110): letters, digits and !#$%&'*+-.^_`|~.
bool IsToken(std::string_view name);

/// `name` with its first letter and each letter after a hyphen upper case and the other
/// letters lower case (x-api-key: X-Api-Key); a name that is no token is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

/// True when `value` holds a CR, LF or NUL byte, which would split or end the header.
bool HasLineBreakOrNul(std::string_view value);

}  // namespace ovpolicy::http
