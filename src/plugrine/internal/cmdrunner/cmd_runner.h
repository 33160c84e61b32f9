// The runner of a plugin executable that the host starts itself.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "errors/error.h"
#include "plugrine/internal/cmdrunner/pipe_reader.h"
#include "plugrine/runner/runner.h"
#include "process/spawn.h"
#include "sync/mutex.h"
#include "vyrlog/logger.h"

// Thread-safety: see runner::Runner; Start belongs to one thread.
namespace ovpolicy::plugrine::cmdrunner {

/// What to run: the executable (run as this path, never searched for), its arguments and its
/// whole environment (one entry per name, the last one given wins). Standard input is the
/// host's; standard output and error are piped to the host. The plugin leads a process group of
/// its own.
struct Command {
  std::string Path;
  std::vector<std::string> Args;
  std::vector<std::string> Env;
};

/// How long Wait keeps reading the pipes after the process has exited: a grandchild outside the
/// plugin's process group holding them must not keep the end away for ever.
inline constexpr std::chrono::milliseconds kPipeGrace{2000};

/// Runs a plugin executable with its standard output and error piped to the host.
class CmdRunner : public runner::Runner, public runner::IdentityAddrTranslator {
 public:
  /// A runner for `cmd`, logging through `logger` (null: no logging).
  CmdRunner(vyrlog::LoggerPtr logger, Command cmd);
  ~CmdRunner() override;

  /// Logs "starting plugin", spawns the process (pipes with close-on-exec, so no sibling
  /// inherits them), logs "plugin started". Fails with "cannot start PATH: MESSAGE", or when
  /// the runner was started before.
  std::optional<errors::Error> Start() override;
  /// Waits for the process to exit, kills what is left of its process group, waits for both
  /// pipes to reach their end, at most kPipeGrace more (then their readers see the end), then
  /// reaps it. The error is "exit status N" or "signal: NAME" for a process that did not exit
  /// with 0.
  std::optional<errors::Error> Wait() override;
  /// Kills the process and its process group by force; success when it has already ended or
  /// was never started.
  std::optional<errors::Error> Kill() override;
  runner::Reader& Stdout() override { return stdout_; }
  runner::Reader& Stderr() override { return stderr_; }
  std::string Name() override { return path_; }
  /// The process id in decimal, "0" before the start.
  std::string ID() override;
  std::string Diagnose() override;

  /// The process id, 0 until started.
  pid_t Pid() const;

 private:
  vyrlog::LoggerPtr logger_;
  Command cmd_;
  PipeReader stdout_{-1};
  PipeReader stderr_{-1};
  std::string path_;
  mutable sync::Mutex mu_;  // guards child_ and pid_ (Start against ID, Kill and Wait)
  std::shared_ptr<process::Child> child_ OV_GUARDED_BY(mu_);
  pid_t pid_ OV_GUARDED_BY(mu_) = 0;
};

/// Makes a runner for `cmd`; the pipes are made when it starts.
errors::Result<std::shared_ptr<CmdRunner>> NewCmdRunner(vyrlog::LoggerPtr logger, Command cmd);

/// The text of a wait status: empty for an exit with 0, else "exit status N" or
/// "signal: NAME".
std::string WaitStatusText(int status);

}  // namespace ovpolicy::plugrine::cmdrunner
