/*
 * Reads a pipe by polling it together with an eventfd, so that another thread can end a blocked
 * Read. Cancel raises the eventfd; Read sees it, closes the pipe through End and reports the end
 * of the stream. End also wakes the threads in WaitEnded.
 */
#include "plugrine/internal/cmdrunner/pipe_reader.h"
#include "sync/mutex.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace ovpolicy::plugrine::cmdrunner {

PipeReader::PipeReader(int fd) : fd_(fd), ended_(fd < 0) {
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void PipeReader::Adopt(int fd) {
  sync::MutexLock lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  ended_ = fd < 0;
}

PipeReader::~PipeReader() {
  if (fd_ >= 0) ::close(fd_);
  if (wake_ >= 0) ::close(wake_);
}

void PipeReader::End() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ended_ = true;
  cv_.notify_all();
}

errors::Result<std::size_t> PipeReader::Read(char* buf, std::size_t n) {
  int fd;
  {
    sync::MutexLock lock(mu_);
    if (ended_) return std::size_t{0};
    fd = fd_;
  }
  // Only this thread closes fd, so it stays valid while it is polled and read here.
  while (true) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
    // Waits without the lock, so that Cancel can take it meanwhile. A negative `wake_` leaves the
    // eventfd out, and its revents stay 0.
    const int ready = ::poll(fds, wake_ >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    sync::MutexLock lock(mu_);
    if (ready < 0) {
      const int e = errno;
      End();
      return errors::Error(std::string("read: ") + std::strerror(e));
    }
    // Checked before the pipe, so a cancel wins over data that is still unread.
    if (ended_ || (fds[1].revents & POLLIN) != 0) {
      End();
      return std::size_t{0};
    }
    if (fds[0].revents == 0) continue;
    const ssize_t got = ::read(fd, buf, n);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) {
      // Saved first, because the close in End may change errno.
      const int e = errno;
      End();
      return errors::Error(std::string("read: ") + std::strerror(e));
    }
    // A read of 0 bytes means that all writers have closed the pipe.
    if (got == 0) End();
    return static_cast<std::size_t>(got);
  }
}

void PipeReader::Cancel() {
  sync::MutexLock lock(mu_);
  if (ended_) return;
  if (wake_ >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  } else {
    // Without an eventfd nothing can wake a blocked read; the stream ends at the next one.
    ended_ = true;
    cv_.notify_all();
  }
}

bool PipeReader::WaitEnded(std::chrono::steady_clock::time_point deadline) {
  sync::MutexLock lock(mu_);
  while (!ended_ && lock.WaitUntil(cv_, deadline)) {}
  return ended_;
}

}  // namespace ovpolicy::plugrine::cmdrunner
