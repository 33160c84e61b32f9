// The unix socket directory of a custom runner, handed to a group of its own.
#pragma once

#include <sys/types.h>
#include <optional>
#include <string>

#include "errors/error.h"

// Thread-safety: the functions touch only the path they are given.
namespace ovpolicy::plugrine {

/// Gives the directory at `path` to `group` (a decimal group id, else a group name) and then
/// sets its mode to `mode`. Fails with "failed to find gid from %q: %w" for an unknown group,
/// or with the "chown"/"chmod" failure naming the path.
std::optional<errors::Error> SetGroupWritable(const std::string& path, const std::string& group,
                                              mode_t mode);

}  // namespace ovpolicy::plugrine
