// Client::Kill: the polite shutdown through the connection first, the force kill after a grace
// period, and the wait for the process's threads.
#include <filesystem>

#include "plugrine/client.h"
#include "sync/mutex.h"

namespace ovpolicy::plugrine {

/// How long a plugin may take to end after a successful Close.
inline constexpr std::chrono::seconds kKillGrace{2};

bool Client::ProcessKilled() {
  sync::MutexLock lock(l_);
  return processKilled_;
}

void Client::Kill() {
  std::shared_ptr<runner::AttachedRunner> r;
  bool hasAddress = false;
  std::string socketDir;
  trace::Context done;
  {
    sync::MutexLock lock(l_);
    r = runner_;
    hasAddress = address_.has_value();
    if (unixSocketCfg_) socketDir = unixSocketCfg_->SocketDir;
    done = done_.Ctx;
  }
  if (!r || r->ID().empty()) return;

  bool graceful = false;
  if (hasAddress) {
    auto c = GetClient();
    if (!c.ok()) {
      logger_->Error("client", {"error", c.error()});
    } else if (auto err = c.value()->Close()) {
      logger_->Warn("error closing client during Kill", {"err", *err});
    } else {
      graceful = true;
    }
  }
  bool exited = false;
  if (graceful) {
    (void)done.Wait(kKillGrace);
    exited = done.Done();
    if (exited) logger_->Debug("plugin exited");
  }
  if (!exited) {
    logger_->Warn("plugin failed to exit gracefully");
    if (auto err = r->Kill()) logger_->Debug("error killing plugin", {"error", *err});
    sync::MutexLock lock(l_);
    processKilled_ = true;
  }

  WaitTasks();
  if (!socketDir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(socketDir, ec);
  }
  sync::MutexLock lock(l_);
  runner_.reset();
}

}  // namespace ovpolicy::plugrine
