// Which temporary paths a live run still holds. A run locks each temporary file or directory it
// makes (an flock on the path itself, released by the system when the run dies in any way), so a
// later run can tell the temporaries of a dead run (SIGKILL, out of memory) from those of a live
// one and remove only the former.
#pragma once

#include <string>

// Thread-safety: stateless; safe from any thread.
namespace ovpolicy::lifetime {

/// Locks the temporary `path` that the caller has just made; the descriptor that holds the lock
/// (close-on-exec), or -1 with errno set. EAGAIN or ENOENT: another run took `path` for stale
/// and removed it before the lock was held; anything else: the path cannot be locked (nor then
/// be taken for stale by another run).
int HoldTemp(const std::string& path);

/// Removes `path` (a file, or a directory with everything in it) when no live run holds it, and
/// never through a link; true when it was removed.
bool RemoveIfUnheld(const std::string& path);

}  // namespace ovpolicy::lifetime
