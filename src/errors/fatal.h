// The one way the program stops on a state its own code cannot reach (never on bad input).
// Every abort of the program and of its test support goes through `Fatal`.
#pragma once

#include <string_view>

// Thread-safety: safe from any thread.
namespace ovpolicy::errors {

/// Writes `message` and a line feed to standard error, then aborts. For broken preconditions of
/// our own calling code, impossible states, and the few failures of the machine the code cannot
/// go on without (a system library that cannot start a digest or a compression stream; in test
/// support, a socket or directory that cannot be made). Bad input gets a diagnostic or an error.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace ovpolicy::errors
