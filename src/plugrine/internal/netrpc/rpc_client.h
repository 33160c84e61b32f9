// The host side of the legacy protocol: one multiplexer session over the plugin connection,
// whose streams 1, 3 and 5 carry calls, standard output and standard error.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "errors/error.h"
#include "plugrine/client.h"
#include "plugrine/internal/netrpc/rpc.h"
#include "plugrine/mux_broker.h"
#include "plugrine/writer.h"
#include "skeinet/session.h"

namespace ovpolicy::plugrine::internal::netrpc {

/// A plugin kind that speaks the legacy protocol.
class NetRPCPlugin : public Plugin {
 public:
  /// Builds the kind's typed client over a brokered call connection.
  virtual errors::Result<std::shared_ptr<void>> Client(MuxBroker& broker, std::shared_ptr<netrpc::Client> rpc) = 0;
  /// Returns the object the plugin side serves.
  virtual errors::Result<std::shared_ptr<void>> Server(MuxBroker& broker) = 0;
};

/// The base of kinds that speak only gRPC: both operations fail.
class NetRPCUnsupportedPlugin : public NetRPCPlugin {
 public:
  errors::Result<std::shared_ptr<void>> Client(MuxBroker&, std::shared_ptr<netrpc::Client>) override;
  errors::Result<std::shared_ptr<void>> Server(MuxBroker&) override;
};

/// One connected legacy plugin.
class RPCClient {
 public:
  /// Sets the protocol up on an open connection: a client session, the control, standard
  /// output and standard error streams, the broker's `Run`, and the call client.
  static errors::Result<std::shared_ptr<RPCClient>> NewRPCClient(std::unique_ptr<skeinet::Conn> conn,
                                                                 PluginSet plugins);
  /// Closes what is still open and joins the tasks.
  ~RPCClient();

  /// Copies the plugin's standard output and error into `out` and `err`; always succeeds.
  std::optional<errors::Error> SyncStreams(WriterPtr out, WriterPtr err);
  /// Asks the plugin for the kind `name` and builds its typed client.
  errors::Result<std::shared_ptr<void>> Dispense(const std::string& name);
  /// Calls "Control.Ping".
  std::optional<errors::Error> Ping();
  /// Calls "Control.Quit", then closes the call client, both output streams and the session;
  /// the first close that fails is the result, else the error of the quit call.
  std::optional<errors::Error> Close();
  /// Returns the broker.
  MuxBroker& broker() { return *broker_; }

 private:
  RPCClient() = default;

  std::shared_ptr<skeinet::Session> session_;
  std::unique_ptr<MuxBroker> broker_;
  std::shared_ptr<netrpc::Client> control_;
  PluginSet plugins_;
  std::shared_ptr<skeinet::Stream> stdout_;
  std::shared_ptr<skeinet::Stream> stderr_;
  std::thread run_;
  std::vector<std::thread> copies_;
};

/// Copies `src` into `dst` until it ends; other failures are logged. Both must be present.
void copyStream(const std::string& name, Writer* dst, skeinet::Stream* src);

}  // namespace ovpolicy::plugrine::internal::netrpc
