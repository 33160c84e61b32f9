// The gRPC connection to a plugin: the plugin's own services, the host services that every
// connection carries (broker, controller, stdio stream) and the typed clients of the plugin
// kinds, handed out by name.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "internal/plugin/grpc_controller.grpc.pb.h"
#include "plugrine/client.h"
#include "plugrine/conn_fd.h"
#include "plugrine/grpcstdio/stdio_client.h"

// Thread-safety: Dispense, Ping and Close may come from any thread.
namespace ovpolicy::plugrine {

/// How long Close waits for the plugin to answer Shutdown.
inline constexpr std::chrono::seconds kShutdownDeadline{2};

/// A connected gRPC plugin.
class GRPCClient final : public ClientProtocol {
 public:
  /// Use newGRPCClient.
  GRPCClient(std::shared_ptr<grpc::Channel> conn, PluginSet plugins, trace::Context done,
             std::shared_ptr<GRPCBroker> broker);
  /// Ends the connection's own calls and joins their threads.
  ~GRPCClient() override;
  GRPCClient(const GRPCClient&) = delete;
  GRPCClient& operator=(const GRPCClient&) = delete;

  /// Closes the broker, asks the plugin to shut down (at most 2 s, ending early with the
  /// process) whatever the answer, then ends the connection's own calls.
  std::optional<errors::Error> Close() override;
  /// The typed client of the kind `name`: "unknown plugin type: %s" when the set lacks it,
  /// "plugin %q doesn't support gRPC" when it is no gRPC kind, else the kind's own result.
  errors::Result<std::any> Dispense(std::string_view name) override;
  /// One health check of the service "plugin"; the call's failure is the error.
  std::optional<errors::Error> Ping() override;

  /// The connection to the plugin.
  const std::shared_ptr<grpc::Channel> Conn;
  /// The negotiated plugin set.
  const PluginSet Plugins;

 private:
  friend errors::Result<std::shared_ptr<ClientProtocol>> NewGRPCClient(const ConnectSettings&);
  void EndCalls();

  trace::Context doneCtx_;
  std::shared_ptr<GRPCBroker> broker_;
  std::unique_ptr<::plugin::GRPCController::Stub> controller_;
  std::unique_ptr<grpcstdio::GrpcStdioClient> stdio_;
  std::vector<std::thread> threads_;
  std::shared_ptr<ConnFd> pump_;  // carries the connection over a multiplexer stream
  std::optional<std::stop_callback<std::function<void()>>> onDone_;
};

/// Connects to the plugin of `settings` (protocol "grpc"): the connection, the broker and its
/// two threads, the stdio relay thread, the controller. A connection that cannot be made shows
/// at the first call (UNAVAILABLE), not here.
errors::Result<std::shared_ptr<ClientProtocol>> NewGRPCClient(const ConnectSettings& settings);

}  // namespace ovpolicy::plugrine
