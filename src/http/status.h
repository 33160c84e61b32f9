// The standard reason phrases of HTTP status codes.
#pragma once

#include <string>

// Thread-safety: stateless.
namespace ovpolicy::http {

/// The code, a space and its standard reason phrase ("503 Service Unavailable"); the code alone
/// for a code without one. HTTP/2 responses carry no phrase, so status texts come from here.
std::string StatusText(int code);

}  // namespace ovpolicy::http
