// The runner of a plugin process that already runs, and the default way to attach to one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "errors/error.h"
#include "plugrine/runner/runner.h"

// Thread-safety: Wait, Kill and ID may come from any thread.
namespace ovpolicy::plugrine::cmdrunner {

/// How often Wait tests whether an attached process still runs.
inline constexpr std::chrono::milliseconds kLivenessInterval{1000};

/// A process the host did not start: it can be waited for and killed, not reaped.
class CmdAttachedRunner : public runner::AttachedRunner, public runner::IdentityAddrTranslator {
 public:
  /// Stands for process `pid`, reached through `pidfd` (owned; -1: signals by id).
  CmdAttachedRunner(pid_t pid, int pidfd);
  ~CmdAttachedRunner() override;
  CmdAttachedRunner(const CmdAttachedRunner&) = delete;
  CmdAttachedRunner& operator=(const CmdAttachedRunner&) = delete;

  /// Returns once the process is gone, testing once a second; never fails.
  std::optional<errors::Error> Wait() override;
  /// Kills the process by force; every failure is returned, also that it has already ended.
  std::optional<errors::Error> Kill() override;
  std::string ID() override { return std::to_string(pid_); }

 private:
  pid_t pid_;
  int pidfd_;
};

/// Waits until process `pid` is gone, testing once a second (the first test a second after
/// the call).
void PidWait(pid_t pid);

/// The attach function for process `pid` serving at `addr`: it finds the process, opens one
/// connection to the address and closes it again, and returns the process's runner; failing
/// either, "reattachment process not found".
runner::ReattachFunc DefaultAttachFunc(pid_t pid, runner::NetAddr addr);

}  // namespace ovpolicy::plugrine::cmdrunner
