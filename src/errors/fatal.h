// The one way the program stops on a state its own code cannot reach (never on bad input).
#pragma once

#include <string_view>

// Thread-safety: safe from any thread.
namespace ovpolicy::errors {

/// Writes `message` and a line feed to standard error, then aborts. For broken preconditions
/// of our own calling code and impossible states only; bad input gets a diagnostic or an error.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace ovpolicy::errors
