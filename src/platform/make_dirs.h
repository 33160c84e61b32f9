// Making directories whose modes the umask cannot widen.
#pragma once

#include <optional>
#include <string>

#include "errors/error.h"

// Thread-safety: stateless; directories may be made from several threads at once.
namespace ovpolicy::platform {

/// Makes `dir` and its missing parents, each one it makes with mode 0755 less the umask, so
/// that none is ever writable by group or others; fails with "mkdir DIR: REASON".
std::optional<errors::Error> MakeDirs(const std::string& dir);

}  // namespace ovpolicy::platform
