// Whole writes to a file descriptor and the one lock of the process's standard error.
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
int WriteAll(int fd, std::string_view data);

}  // namespace ovpolicy::stdlog
