/*
 * Sends gRPC's process-wide log callback to a replaceable logger: RouteGRPCLog stores the logger
 * under the sink's mutex and installs Log once, and Log looks up the current logger for each
 * message.
 */
#include "plugrine/client_grpc_log.h"

#include <grpc/support/log.h>

#include <mutex>

#include "sync/mutex.h"

namespace ovpolicy::plugrine {
namespace {

// Never destroyed: gRPC's threads may still log while the process exits.
struct Sink {
  sync::Mutex mu;
  vyrlog::LoggerPtr logger OV_GUARDED_BY(mu);
};
Sink& TheSink() {
  static auto* sink = new Sink();
  return *sink;
}

void Log(gpr_log_func_args* args) {
  vyrlog::LoggerPtr logger;
  {
    Sink& s = TheSink();
    sync::MutexLock lock(s.mu);
    // Copied so that the logger runs without the lock held.
    logger = s.logger;
  }
  if (!logger || !logger->IsDebug()) return;
  logger->Debug(args->message != nullptr ? args->message : "",
                {"file", args->file != nullptr ? args->file : "", "line",
                 static_cast<std::int64_t>(args->line)});
}

}  // namespace

void RouteGRPCLog(vyrlog::LoggerPtr logger) {
  static std::once_flag installed;
  {
    Sink& s = TheSink();
    sync::MutexLock lock(s.mu);
    s.logger = std::move(logger);
  }
  // Installed after the logger is stored, so the first line already finds it.
  std::call_once(installed, [] { gpr_set_log_function(Log); });
}

}  // namespace ovpolicy::plugrine
