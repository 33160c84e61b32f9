// Plugin kinds: what a plugin set maps names to. A kind usable over gRPC builds the typed client
// that Dispense hands out; kinds that exist only on gRPC refuse the older protocol.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "errors/error.h"
#include "trace/context.h"

namespace grpc {
class Channel;
class ServerBuilder;
}  // namespace grpc

// Thread-safety: a plugin kind may build clients for several connections at once.
namespace ovpolicy::plugrine {

class GRPCBroker;
class MuxBroker;
class RPCClient;

/// A plugin kind on the older protocol.
class Plugin {
 public:
  virtual ~Plugin() = default;
  /// Builds the typed client over the older protocol's broker and connection.
  virtual errors::Result<std::any> Client(MuxBroker& broker, RPCClient& client) = 0;
  /// Builds the server side over the older protocol's broker.
  virtual errors::Result<std::any> Server(MuxBroker& broker) = 0;
};

/// Plugin kinds by name.
using PluginSet = std::map<std::string, std::shared_ptr<Plugin>>;

/// A plugin kind on gRPC.
class GRPCPlugin {
 public:
  virtual ~GRPCPlugin() = default;
  /// Builds the typed client over `conn`; `ctx` ends when the plugin process has ended.
  virtual errors::Result<std::any> GRPCClient(const trace::Context& ctx,
                                              const std::shared_ptr<GRPCBroker>& broker,
                                              const std::shared_ptr<grpc::Channel>& conn) = 0;
  /// Registers the kind's services on `server` (the plugin's side; the host never calls it).
  virtual std::optional<errors::Error> GRPCServer(const std::shared_ptr<GRPCBroker>& broker,
                                                  grpc::ServerBuilder& server) = 0;
};

/// The text of the older protocol's refusal by a kind that exists only on gRPC.
inline constexpr std::string_view kNetRPCUnsupported = "net/rpc plugin protocol not supported";

/// The base of kinds that exist only on gRPC: the older protocol's operations fail.
class NetRPCUnsupportedPlugin : public Plugin, public GRPCPlugin {
 public:
  /// Fails with "net/rpc plugin protocol not supported".
  errors::Result<std::any> Client(MuxBroker&, RPCClient&) final {
    return errors::Error(std::string(kNetRPCUnsupported));
  }
  /// Fails with "net/rpc plugin protocol not supported".
  errors::Result<std::any> Server(MuxBroker&) final {
    return errors::Error(std::string(kNetRPCUnsupported));
  }
};

}  // namespace ovpolicy::plugrine
