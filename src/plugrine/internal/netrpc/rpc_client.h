// The host side of the legacy protocol: one multiplexer session over the plugin connection,
// whose streams 1, 3 and 5 carry calls, standard output and standard error.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "errors/error.h"
#include "plugrine/client.h"
#include "plugrine/client_plugin.h"
#include "plugrine/internal/netrpc/rpc.h"
#include "plugrine/mux_broker.h"
#include "plugrine/writer.h"
#include "skeinet/session.h"

namespace ovpolicy::plugrine::internal::netrpc {

/// One connected legacy plugin: the client protocol of "netrpc".
class NetRPCClient final : public ClientProtocol {
 public:
  /// Sets the protocol up on an open connection: a client session, the control, standard
  /// output and standard error streams, the broker's `Run`, and the call client.
  static errors::Result<std::shared_ptr<NetRPCClient>> NewRPCClient(
      std::unique_ptr<skeinet::Conn> conn, PluginSet plugins);
  /// Closes what is still open and joins the tasks.
  ~NetRPCClient() override;
  NetRPCClient(const NetRPCClient&) = delete;
  NetRPCClient& operator=(const NetRPCClient&) = delete;

  /// Copies the plugin's standard output and error into `out` and `err`; always succeeds.
  std::optional<errors::Error> SyncStreams(WriterPtr out, WriterPtr err);
  /// Asks the plugin for the kind `name` and builds its typed client.
  errors::Result<std::any> Dispense(std::string_view name) override;
  /// Calls "Control.Ping".
  std::optional<errors::Error> Ping() override;
  /// Calls "Control.Quit", then closes the call client, both output streams and the session;
  /// the first close that fails is the result, else the error of the quit call.
  std::optional<errors::Error> Close() override;
  /// Returns the broker.
  MuxBroker& Broker() { return *broker_; }

 private:
  NetRPCClient() = default;

  std::shared_ptr<skeinet::Session> session_;
  std::unique_ptr<MuxBroker> broker_;
  std::shared_ptr<plugrine::RPCClient> control_;
  PluginSet plugins_;
  std::shared_ptr<skeinet::Stream> stdout_;
  std::shared_ptr<skeinet::Stream> stderr_;
  std::thread run_;
  std::vector<std::thread> copies_;
};

/// Copies `src` into `dst` until it ends; other failures are logged. Both must be present.
void CopyStream(const std::string& name, Writer* dst, skeinet::Stream* src);

}  // namespace ovpolicy::plugrine::internal::netrpc
