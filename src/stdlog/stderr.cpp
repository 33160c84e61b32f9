/*
 * Sends a buffer to a descriptor until nothing is left, and keeps the mutex for standard error.
 * WriteAll takes that mutex only for descriptor 2; writes to other descriptors run the same loop
 * without a lock.
 */
#include "stdlog/stderr.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace ovpolicy::stdlog {
namespace {

int WriteAllUnlocked(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n >= 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd pfd{fd, POLLOUT, 0};
      // An interrupted wait is harmless: the loop tries the write again, and polls again if the
      // descriptor is still full.
      if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) return errno;
      continue;
    }
    // EPIPE is seen only if SIGPIPE does not end the process first, as it does by default.
    if (errno == EPIPE) return 0;
    return errno;
  }
  return 0;
}

}  // namespace

std::recursive_mutex& StderrMutex() {
  static std::recursive_mutex mu;
  return mu;
}

std::unique_lock<std::recursive_mutex> LockStderr() {
  return std::unique_lock<std::recursive_mutex>(StderrMutex());
}

int WriteAll(int fd, std::string_view data) {
  if (fd == STDERR_FILENO) {
    const auto lock = LockStderr();
    return WriteAllUnlocked(fd, data);
  }
  return WriteAllUnlocked(fd, data);
}

}  // namespace ovpolicy::stdlog
