#include "stdlog/stderr.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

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
      if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) return errno;
      continue;
    }
    if (errno == EPIPE) return 0;
    return errno;
  }
  return 0;
}

// Standard output held in memory, under the standard-error lock; `holding` may also be read
// without it, so that writes to standard output take the lock only while a hold is on.
struct Held {
  std::atomic<bool> holding{false};
  int holds = 0;
  std::string text;
  int firstError = 0;  // of a held write since the outermost hold began
};

Held& HeldStdout() {
  static Held held;
  return held;
}

// Held text is written once it reaches this size: a pipe's usual capacity.
constexpr std::size_t kHeldLimit = std::size_t{64} << 10;

// Writes out the held text; the caller holds the standard-error lock.
int WriteHeld(Held& h) {
  if (h.text.empty()) return 0;
  const int err = WriteAllUnlocked(STDOUT_FILENO, h.text);
  h.text.clear();
  if (err != 0 && h.firstError == 0) h.firstError = err;
  return err;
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
    (void)WriteHeld(HeldStdout());  // its failure is the output's, reported at its release
    return WriteAllUnlocked(fd, data);
  }
  if (fd == STDOUT_FILENO && HeldStdout().holding.load(std::memory_order_acquire)) {
    const auto lock = LockStderr();
    Held& h = HeldStdout();
    if (h.holds > 0) {
      h.text.append(data);
      return h.text.size() >= kHeldLimit ? WriteHeld(h) : 0;
    }
  }
  return WriteAllUnlocked(fd, data);
}

bool HoldStdout() {
  if (::isatty(STDOUT_FILENO) == 1) return false;
  const auto lock = LockStderr();
  Held& h = HeldStdout();
  if (h.holds++ == 0) {
    h.firstError = 0;
    h.holding.store(true, std::memory_order_release);
  }
  return true;
}

int ReleaseStdout() {
  const auto lock = LockStderr();
  Held& h = HeldStdout();
  (void)WriteHeld(h);
  const int err = h.firstError;
  if (h.holds > 0 && --h.holds == 0) {
    h.firstError = 0;
    h.holding.store(false, std::memory_order_release);
  }
  return err;
}

void FlushHeldStdoutBriefly() {
  std::unique_lock<std::recursive_mutex> lock(StderrMutex(), std::defer_lock);
  // The holder may be blocked on a full pipe, or be the thread that was stopped.
  for (int tries = 0; !lock.try_lock(); ++tries) {
    if (tries == 100) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Held& h = HeldStdout();
  std::string_view left = h.text;
  while (!left.empty()) {
    pollfd pfd{STDOUT_FILENO, POLLOUT, 0};
    const int ready = ::poll(&pfd, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (pfd.revents & POLLOUT) == 0) break;
    // A writable pipe takes a piece of this size whole, so the write does not block.
    const std::size_t piece = left.size() < 4096 ? left.size() : 4096;
    const ssize_t n = ::write(STDOUT_FILENO, left.data(), piece);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  h.text.clear();
}

}  // namespace ovpolicy::stdlog
