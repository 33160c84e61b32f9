#include "process/run.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace ovpolicy::process {

bool RunResult::Succeeded() const {
  return !timedOut && !stdoutTooLarge && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

errors::Result<RunResult> Run(SpawnOptions options, const RunLimits& limits) {
  using Clock = std::chrono::steady_clock;
  options.pipeStdout = true;
  options.pipeStderr = true;
  auto spawned = Spawn(options);
  if (!spawned.ok()) return spawned.error();
  const std::shared_ptr<Child>& child = spawned.value();
  RunResult res;
  const auto start = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (limits.timeout.count() > 0) deadline = start + limits.timeout;
  bool exited = false, killed = false;
  auto kill = [&] {
    child->SignalGroup(SIGKILL);
    child->Signal(SIGKILL);
    killed = true;
  };
  char buf[65536];
  while (child->stdoutFd() >= 0 || child->stderrFd() >= 0) {
    pollfd fds[3];
    int n = 0;
    const int outIdx = child->stdoutFd() >= 0 ? n : -1;
    if (outIdx >= 0) fds[n++] = {child->stdoutFd(), POLLIN, 0};
    const int errIdx = child->stderrFd() >= 0 ? n : -1;
    if (errIdx >= 0) fds[n++] = {child->stderrFd(), POLLIN, 0};
    const int pidIdx = !exited && child->pidfd() >= 0 ? n : -1;
    if (pidIdx >= 0) fds[n++] = {child->pidfd(), POLLIN, 0};
    int waitMs = child->pidfd() >= 0 || exited ? -1 : 20;  // without pidfd, look for the exit
    if (deadline && !killed) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count() +
          1;
      waitMs = waitMs < 0 ? static_cast<int>(std::max<long long>(left, 0))
                          : std::min(waitMs, static_cast<int>(std::max<long long>(left, 0)));
    }
    const int ready = ::poll(fds, static_cast<nfds_t>(n), waitMs);
    if (ready < 0 && errno != EINTR) break;
    if (!exited &&
        (pidIdx >= 0 ? (fds[pidIdx].revents & POLLIN) != 0 : child->WaitExit(Clock::now()))) {
      exited = true;
      // What is left of its group (a grandchild holding the pipes, say) ends with it.
      if (options.newProcessGroup) child->SignalGroup(SIGKILL);
      const auto grace = Clock::now() + limits.afterExit;
      if (!deadline || grace < *deadline) deadline = grace;
    }
    if (deadline && !killed && Clock::now() >= *deadline) {
      if (!exited) res.timedOut = true;
      kill();
      // A grandchild outside the group may still hold a pipe: stop reading.
      child->CloseStdout();
      child->CloseStderr();
      break;
    }
    auto drain = [&](int idx, bool isOut) {
      if (idx < 0 || (fds[idx].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
      const ssize_t got = ::read(fds[idx].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) return;
      if (got <= 0) {
        isOut ? child->CloseStdout() : child->CloseStderr();
        return;
      }
      const std::size_t len = static_cast<std::size_t>(got);
      if (isOut) {
        if (res.out.size() + len > limits.maxStdout) {
          res.stdoutTooLarge = true;
          kill();
          child->CloseStdout();
          child->CloseStderr();
          return;
        }
        res.out.append(buf, len);
      } else if (limits.keepStderr) {
        res.err.append(
            buf, std::min(len, limits.maxStderr - std::min(limits.maxStderr, res.err.size())));
      }
    };
    drain(outIdx, true);
    if (!res.stdoutTooLarge) drain(errIdx, false);
  }
  if (!exited && !killed && deadline) {
    // Both pipes closed before the exit: wait for it within the time limit.
    if (!child->WaitExit(*deadline)) {
      res.timedOut = true;
      kill();
    }
  }
  res.status = child->Wait();
  return res;
}

}  // namespace ovpolicy::process
