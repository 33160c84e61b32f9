// The host-facing services of a provider process: the controller, health and stdio.
#pragma once

#include <chrono>
#include <condition_variable>

#include "internal/plugin/grpc_controller.grpc.pb.h"
#include "internal/plugin/grpc_health.grpc.pb.h"
#include "internal/plugin/grpc_stdio.grpc.pb.h"
#include "sync/mutex.h"

namespace ovpolicy::internal::providerserver {

/// Raised once, by the controller's Shutdown; waited for by the serving thread. Thread-safe.
class StopSignal {
 public:
  /// Raises the signal.
  void Raise();
  /// Whether the signal is raised.
  bool Raised();
  /// Waits until the signal is raised or `limit` passes; whether it was raised.
  bool WaitFor(std::chrono::milliseconds limit);

 private:
  sync::Mutex mu_;
  std::condition_variable cv_;
  bool raised_ OV_GUARDED_BY(mu_) = false;
};

/// The controller: Shutdown raises the stop signal and returns at once.
class Controller final : public ::plugin::GRPCController::Service {
 public:
  /// Raises `stop` on Shutdown, unless `ignore` (a provider that never stops when asked).
  explicit Controller(StopSignal& stop, bool ignore = false) : stop_(stop), ignore_(ignore) {}
  /// Asks the provider to stop.
  grpc::Status Shutdown(grpc::ServerContext*, const ::plugin::Empty*, ::plugin::Empty*) override;

 private:
  StopSignal& stop_;
  const bool ignore_;
};

/// Health: "plugin" (and the whole server) is SERVING; any other service is NOT_FOUND.
class Health final : public grpc::health::v1::Health::Service {
 public:
  /// Answers one check.
  grpc::Status Check(grpc::ServerContext*, const grpc::health::v1::HealthCheckRequest* request,
                     grpc::health::v1::HealthCheckResponse* response) override;
};

/// Stdio: the stream stays open and silent until the provider stops or the host goes.
class Stdio final : public ::plugin::GRPCStdio::Service {
 public:
  /// Holds the stream open until `stop` is raised.
  explicit Stdio(StopSignal& stop) : stop_(stop) {}
  /// Serves one stdio stream.
  grpc::Status StreamStdio(grpc::ServerContext* context, const google::protobuf::Empty*,
                           grpc::ServerWriter<::plugin::StdioData>*) override;

 private:
  StopSignal& stop_;
};

}  // namespace ovpolicy::internal::providerserver
