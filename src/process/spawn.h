// Starting child processes: vfork and exec of a path (never a search of PATH, never a shell), pipes
// for standard output and error, an explicit environment, and a process handle whose signals
// cannot reach a process that took over a reused process id. Every child is tracked by the
// cleanup registry while it is not reaped, and is killed by the system when the program dies.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "errors/error.h"
#include "sync/mutex.h"

// Thread-safety: a Child may be signalled from any thread; waiting and reading its pipes belong
// to one thread at a time.
namespace ovpolicy::process {

/// What the child's standard input is.
enum class Stdin { Inherit, DevNull };

/// What to start and how.
struct SpawnOptions {
  std::string Path;               // the executable, run as this path
  std::vector<std::string> Args;  // the arguments after argv[0] (which is `path`)
  std::vector<std::string> Env;   // the whole environment, NAME=VALUE (see DedupeEnv)
  Stdin StdinMode = Stdin::DevNull;
  bool PipeStdout = true;        // else inherited
  bool PipeStderr = true;        // else inherited
  bool NewProcessGroup = false;  // the child leads a process group of its own, which goes
                                 // with it: killed together, and killed when it is reaped
};

/// Returns `env` with one entry per name: each name keeps its last entry, at the place of that
/// last entry (an entry without "=" is a name of its own).
std::vector<std::string> DedupeEnv(const std::vector<std::string>& env);

/// A started child process. Destroying a child that was not reaped kills it (its process
/// group too, when it leads one) and reaps it, so no child outlives its handle. Its process
/// group does not outlive the child either: what is left of it is killed before the reap.
class Child {
 public:
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  /// The process id.
  pid_t Pid() const { return pid_; }
  /// The read end of the standard-output pipe (-1 when not piped or closed).
  int StdoutFd() const { return out_; }
  /// The read end of the standard-error pipe (-1 when not piped or closed).
  int StderrFd() const { return err_; }
  /// A descriptor that polls readable once the process has exited (-1 without pidfd support).
  int Pidfd() const { return pidfd_; }
  /// Closes the standard-output read end.
  void CloseStdout();
  /// Closes the standard-error read end.
  void CloseStderr();
  /// Hands the standard-output read end to the caller, who closes it (-1 when there is none).
  int ReleaseStdout();
  /// Hands the standard-error read end to the caller, who closes it (-1 when there is none).
  int ReleaseStderr();

  /// Sends `sig` to the process; false when it was already reaped or the signal failed.
  bool Signal(int sig);
  /// Sends `sig` to the child's process group (the process alone without one); false when the
  /// child was already reaped.
  bool SignalGroup(int sig);
  /// Waits until the process has exited, without reaping it, or until `deadline`; true when it
  /// has exited.
  bool WaitExit(std::chrono::steady_clock::time_point deadline);
  /// Reaps the process, waiting for it to end, after killing what is left of its process group;
  /// returns its wait status (as for WIFEXITED).
  int Wait();

 private:
  friend errors::Result<std::shared_ptr<Child>> Spawn(const SpawnOptions& options);
  Child() = default;
  bool ExitedNoReap();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool group_ = false;
  sync::Mutex mu_;  // guards reaped_ against signals sent while the process is reaped
  bool reaped_ OV_GUARDED_BY(mu_) = false;
  int status_ OV_GUARDED_BY(mu_) = 0;
};

/// Starts a child; fails with "cannot start PATH: MESSAGE" (the system's message; "Operation
/// canceled" once the command is being interrupted). The child starts with no signal blocked,
/// the usual signals at their default action, only descriptors 0-2, and (on the launch thread or
/// the main thread, see launch_thread.h) SIGKILL as its parent-death signal.
errors::Result<std::shared_ptr<Child>> Spawn(const SpawnOptions& options);

}  // namespace ovpolicy::process
