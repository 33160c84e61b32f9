// The user's own directories, from the environment.
#pragma once

#include <string>

// Thread-safety: reads the environment; safe while nobody changes it.
namespace ovpolicy::userdirs {

/// The home directory: $HOME, or empty when unset or empty.
std::string HomeDir();

/// The cache directory: $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache when
/// $HOME is absolute, else empty.
std::string CacheDir();

}  // namespace ovpolicy::userdirs
