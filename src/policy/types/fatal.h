// Aborting on impossible states of the program's own use.
#pragma once

#include <string_view>

namespace ovpolicy::policy::types {

/// Writes the message to standard error and aborts.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace ovpolicy::policy::types
