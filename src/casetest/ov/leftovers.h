// Processes that outlive a run: the runner adopts every orphaned descendant, so a helper that
// left its own process group still shows up as a child afterwards.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace ovpolicy::casetest {

/// One child process of the runner.
struct ChildProcess {
  pid_t Pid = 0;
  /// Its command line, arguments joined by spaces.
  std::string Command;
};

/// The bytes read from `fd` up to its end or the first read error, which ends the text: a file
/// below /proc/PID of a process that has ended fails its read (ESRCH). Never throws.
std::string ReadUntilError(int fd);

/// Makes this process the reaper of its orphaned descendants; false when the system refuses.
bool BecomeSubreaper();

/// The pids of this process's children, living or not.
std::set<pid_t> ChildPids();

/// The living children of this process outside `ignore`; children that have ended are reaped.
std::vector<ChildProcess> LiveChildren(const std::set<pid_t>& ignore);

/// Gives the children outside `ignore` up to `grace` to end, then kills those still alive and
/// every descendant that surfaces after them, reaping all. Returns the ones the grace did not end.
std::vector<ChildProcess> EndLeftovers(std::chrono::milliseconds grace,
                                       const std::set<pid_t>& ignore);

}  // namespace ovpolicy::casetest
