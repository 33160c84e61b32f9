// Making a socket directory writable for a group.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "errors/error.h"

namespace ovpolicy::plugrine {

/// Gives `path` to `group` (a decimal group id, or else a group name) and then sets its mode.
std::optional<errors::Error> setGroupWritable(const std::string& path, const std::string& group,
                                              mode_t mode);

}  // namespace ovpolicy::plugrine
