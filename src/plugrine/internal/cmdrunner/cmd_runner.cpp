#include "plugrine/internal/cmdrunner/cmd_runner.h"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <cctype>

#include "plugrine/internal/cmdrunner/diagnose.h"
#include "sync/mutex.h"

namespace ovpolicy::plugrine::cmdrunner {

std::string WaitStatusText(int status) {
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    return code == 0 ? "" : "exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(status)) {
    const char* name = ::strsignal(WTERMSIG(status));
    std::string text = name != nullptr ? name : "signal " + std::to_string(WTERMSIG(status));
    if (!text.empty())
      text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return "signal: " + text;
  }
  return "wait status " + std::to_string(status);
}

CmdRunner::CmdRunner(vyrlog::LoggerPtr logger, Command cmd)
    : logger_(std::move(logger)), cmd_(std::move(cmd)), path_(cmd_.Path) {}

CmdRunner::~CmdRunner() = default;

errors::Result<std::shared_ptr<CmdRunner>> NewCmdRunner(vyrlog::LoggerPtr logger, Command cmd) {
  return std::make_shared<CmdRunner>(std::move(logger), std::move(cmd));
}

std::optional<errors::Error> CmdRunner::Start() {
  if (logger_) {
    logger_->Debug("starting plugin", {"path", cmd_.Path, "args", vyrlog::TextList(cmd_.Args)});
  }
  sync::MutexLock lock(mu_);
  if (child_) return errors::Error("plugin process already started");
  process::SpawnOptions options;
  options.Path = cmd_.Path;
  options.Args = cmd_.Args;
  options.Env = cmd_.Env;
  options.StdinMode = process::Stdin::Inherit;
  // A group of its own: a wrapper script's child or a helper the plugin forked goes with it, and
  // a terminal's Ctrl-C reaches the host alone, which then ends the plugin itself.
  options.NewProcessGroup = true;
  auto spawned = process::Spawn(options);
  if (!spawned.ok()) return spawned.error();
  child_ = spawned.value();
  pid_ = child_->Pid();
  stdout_.Adopt(child_->ReleaseStdout());
  stderr_.Adopt(child_->ReleaseStderr());
  if (logger_) logger_->Debug("plugin started", {"path", cmd_.Path, "pid", pid_});
  return std::nullopt;
}

std::optional<errors::Error> CmdRunner::Wait() {
  std::shared_ptr<process::Child> child;
  {
    sync::MutexLock lock(mu_);
    child = child_;
  }
  if (!child) return errors::Error("plugin process not started");
  child->WaitExit(std::chrono::steady_clock::time_point::max());
  // The plugin's group ends with it, so a grandchild holding the pipes cannot keep them open.
  child->SignalGroup(SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + kPipeGrace;
  stdout_.WaitEnded(deadline);
  stderr_.WaitEnded(deadline);
  stdout_.Cancel();
  stderr_.Cancel();
  const std::string text = WaitStatusText(child->Wait());
  if (text.empty()) return std::nullopt;
  return errors::Error(text);
}

std::optional<errors::Error> CmdRunner::Kill() {
  std::shared_ptr<process::Child> child;
  {
    sync::MutexLock lock(mu_);
    child = child_;
  }
  if (!child) return std::nullopt;
  // The whole group: a wrapper script and what it started, or a helper the plugin forked. A
  // process already reaped counts as finished: its id may belong to another process now, so
  // nothing is sent (the child's handle guarantees that).
  child->SignalGroup(SIGKILL);
  return std::nullopt;
}

std::string CmdRunner::ID() {
  sync::MutexLock lock(mu_);
  return std::to_string(pid_);
}

pid_t CmdRunner::Pid() const {
  sync::MutexLock lock(mu_);
  return pid_;
}

std::string CmdRunner::Diagnose() { return DiagnoseText(path_); }

}  // namespace ovpolicy::plugrine::cmdrunner
