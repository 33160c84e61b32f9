// Running a child to its end: both output pipes drained at once, with a time limit and a bound
// on standard output after which the child's process group is killed.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "errors/error.h"
#include "process/spawn.h"

// Thread-safety: Run may be called from several threads at once.
namespace ovpolicy::process {

/// The bounds of one run.
struct RunLimits {
  std::chrono::milliseconds Timeout{0};  // 0: none
  std::size_t MaxStdout = std::size_t{1} << 20;
  bool KeepStderr = false;  // else standard error is read and dropped
  std::size_t MaxStderr = std::size_t{1} << 20;
  /// How long the pipes are read after the process has exited (a grandchild outside its
  /// process group may hold them; one inside is killed at the exit).
  std::chrono::milliseconds AfterExit{2000};
};

/// How a run ended.
struct RunResult {
  int Status = 0;               // the wait status
  bool TimedOut = false;        // killed at the time limit
  bool StdoutTooLarge = false;  // killed when standard output passed its bound
  std::string Out;
  std::string Err;
  /// True when the process exited by itself with status 0 and within its bounds.
  bool Succeeded() const;
};

/// Starts `options` (standard output and error always piped) and reads both pipes until they
/// close. At the time limit, or once standard output passes its bound, the child's process
/// group (the child alone without one) is killed; the rest of its group also when it exits. The
/// child is always reaped before Run returns. Fails only when the child cannot be started.
errors::Result<RunResult> Run(SpawnOptions options, const RunLimits& limits);

}  // namespace ovpolicy::process
