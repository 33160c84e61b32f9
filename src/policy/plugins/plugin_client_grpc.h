// Building a policy plugin client over a gRPC channel (for the code that owns the connection).
#pragma once

#include <grpcpp/channel.h>

#include <memory>
#include <string>

#include "plugin.grpc.pb.h"
#include "policy/plugins/plugin_client.h"

// Thread-safety: a client is safe from any thread, as its channel is.
namespace ovpolicy::policy::plugins {

namespace detail {
/// The protocol client of one plugin: it holds only the connection's stub.
struct PluginRpc {
  std::unique_ptr<protocol::Plugin::StubInterface> Stub;
};
}  // namespace detail

/// A client calling the plugin served on `channel`.
std::shared_ptr<PluginClient> NewPluginClient(
    const std::shared_ptr<grpc::ChannelInterface>& channel);

}  // namespace ovpolicy::policy::plugins
