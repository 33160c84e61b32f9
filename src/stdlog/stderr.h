// Whole writes to a file descriptor, the one lock of the process's standard error, and standard
// output held in memory while it is no terminal.
#pragma once

#include <mutex>
#include <string_view>

namespace ovpolicy::stdlog {

/// The process-wide lock of file descriptor 2. Every write to standard error in the program
/// takes it, so lines never interleave and a caller may hold it while it briefly redirects the
/// descriptor. It is recursive: the holder may itself write to standard error.
std::recursive_mutex& StderrMutex();

/// Holds the standard-error lock until the returned guard is destroyed.
[[nodiscard]] std::unique_lock<std::recursive_mutex> LockStderr();

/// Writes all of `data` to `fd`, looping on short writes and EINTR and waiting while a
/// non-blocking descriptor is full; holds the standard-error lock when `fd` is 2. A reader that
/// has gone away (EPIPE) is not an error: the rest is dropped. Returns 0 or the errno value.
/// While standard output is held (HoldStdout), what goes to descriptor 1 is appended to the
/// held text and written once that has grown large (the errno is then that write's), and a write
/// to descriptor 2 first writes out the held text, so that the two keep their order in a file
/// that receives both.
int WriteAll(int fd, std::string_view data);

/// Starts holding standard output in memory when it is no terminal (a file or a pipe: nobody
/// watches it line by line); returns whether it does. Holds nest: each true return is matched by
/// one ReleaseStdout.
bool HoldStdout();

/// Writes out the held text and ends one hold; returns 0 or the errno of the first held write
/// that failed since the hold began.
int ReleaseStdout();

/// Writes out the held text from a thread that may find the lock or the descriptor busy for
/// good (an interruption, the end of memory): waits for neither longer than a moment, and drops
/// what cannot be written then. Holding goes on.
void FlushHeldStdoutBriefly();

}  // namespace ovpolicy::stdlog
