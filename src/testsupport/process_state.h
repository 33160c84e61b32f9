// Whether a process has ended, from /proc: for tests that check no process is left behind.
#pragma once

#include <sys/types.h>

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::testsupport {

/// Whether `pid` is gone or a zombie, from /proc/PID/stat read with plain reads (a stream's
/// read of a process that ends meanwhile fails with ESRCH, which it turns into an exception).
bool ProcessEnded(pid_t pid);

/// Waits until `pid` has ended; false when it still runs after 20 s (a bound for a loaded
/// machine, not a measure).
bool ProcessEndsSoon(pid_t pid);

}  // namespace ovpolicy::testsupport
