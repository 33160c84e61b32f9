/*
 * Spawns a child with both outputs piped, polls the pipes and the child's exit together until both
 * pipes are closed, then reaps the child for its status. One deadline serves two limits: the
 * timeout before the exit and, after it, the earlier of that and the grace period.
 */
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
  return !TimedOut && !StdoutTooLarge && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

errors::Result<RunResult> Run(SpawnOptions options, const RunLimits& limits) {
  using Clock = std::chrono::steady_clock;
  options.PipeStdout = true;
  options.PipeStderr = true;
  auto spawned = Spawn(options);
  if (!spawned.ok()) return spawned.error();
  const std::shared_ptr<Child>& child = spawned.value();
  RunResult res;
  const auto start = Clock::now();
  std::optional<Clock::time_point> deadline;
  // A timeout of 0 leaves the deadline empty, so nothing bounds the run until the exit sets one.
  if (limits.Timeout.count() > 0) deadline = start + limits.Timeout;
  bool exited = false, killed = false;
  auto kill = [&] {
    child->SignalGroup(SIGKILL);
    child->Signal(SIGKILL);
    killed = true;
  };
  char buf[65536];
  while (child->StdoutFd() >= 0 || child->StderrFd() >= 0) {
    pollfd fds[3];
    int n = 0;
    // An index of -1 marks a descriptor left out of this round. With standard output closed,
    // standard error takes slot 0 and the pidfd slot 1.
    const int outIdx = child->StdoutFd() >= 0 ? n : -1;
    if (outIdx >= 0) fds[n++] = {child->StdoutFd(), POLLIN, 0};
    const int errIdx = child->StderrFd() >= 0 ? n : -1;
    if (errIdx >= 0) fds[n++] = {child->StderrFd(), POLLIN, 0};
    const int pidIdx = !exited && child->Pidfd() >= 0 ? n : -1;
    if (pidIdx >= 0) fds[n++] = {child->Pidfd(), POLLIN, 0};
    int waitMs = child->Pidfd() >= 0 || exited ? -1 : 20;  // without pidfd, look for the exit
    if (deadline && !killed) {
      // The cast drops the fraction, so 1 is added to keep poll from waking just before the
      // deadline: 4.6 ms left waits 5. The clamp to 0 below matters because poll takes a negative
      // wait as endless.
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
      if (options.NewProcessGroup) child->SignalGroup(SIGKILL);
      const auto grace = Clock::now() + limits.AfterExit;
      // With a 30 s timeout and 200 ms of grace, an exit at 1 s moves the deadline to 1.2 s.
      if (!deadline || grace < *deadline) deadline = grace;
    }
    if (deadline && !killed && Clock::now() >= *deadline) {
      // Past the exit, the deadline only ends the reading of held pipes, which is no timeout.
      if (!exited) res.TimedOut = true;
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
        // A chunk that would pass the bound is dropped whole: with 4000 bytes held and a bound of
        // 4096, 200 more leave Out at 4000.
        if (res.Out.size() + len > limits.MaxStdout) {
          res.StdoutTooLarge = true;
          kill();
          child->CloseStdout();
          child->CloseStderr();
          return;
        }
        res.Out.append(buf, len);
      } else if (limits.KeepStderr) {
        // Takes only what still fits, and the inner min keeps the subtraction from wrapping.
        // Reading goes on past the bound, so the child does not block on a full pipe.
        res.Err.append(
            buf, std::min(len, limits.MaxStderr - std::min(limits.MaxStderr, res.Err.size())));
      }
    };
    drain(outIdx, true);
    // An overflow has just closed both pipes, so the descriptor stored in fds must not be read any
    // more.
    if (!res.StdoutTooLarge) drain(errIdx, false);
  }
  if (!exited && !killed && deadline) {
    // Both pipes closed before the exit: wait for it within the time limit.
    if (!child->WaitExit(*deadline)) {
      res.TimedOut = true;
      kill();
    }
  }
  res.Status = child->Wait();
  return res;
}

}  // namespace ovpolicy::process
