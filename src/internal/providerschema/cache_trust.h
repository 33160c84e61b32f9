// Trust in the caches: what is read or run from the plugin cache or the schema cache lies in
// directories that no other user can change.
#pragma once

#include <optional>
#include <string>

#include "errors/error.h"

// Thread-safety: stateless; only reads and makes directories.
namespace ovpolicy::internal::providerschema {

/// What the last part of a checked cache path is.
enum class CacheLeaf {
  Directory,  // a release directory: every entry directly in it is checked too
  File,       // a cache file
};

/// Checks the cache root `root` and every existing part of `path` below it (`path` lies below
/// `root`): each must be owned by the running user or root and not be writable by group or
/// others. A symbolic link below the root is followed only when the running user or root owns
/// it. A part that does not exist ends the check: nothing below it can be read. Fails with an
/// error that names the path and why.
std::optional<errors::Error> CheckCachePath(const std::string& root, const std::string& path,
                                            CacheLeaf leaf);

/// Makes the private directory `dir` (mode 0700) when it is missing and checks that it is a
/// directory, not a link, owned by the running user and closed to group and others.
std::optional<errors::Error> EnsurePrivateDir(const std::string& dir);

}  // namespace ovpolicy::internal::providerschema
