// Opening a gRPC connection to a plugin (or to a brokered listener): the target, the transport
// credentials from the TLS settings, the message limits and the caller's extra options.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <grpcpp/support/client_interceptor.h>

#include "errors/error.h"
#include "plugrine/runner/runner.h"
#include "plugrine/tls.h"

// Thread-safety: the functions are safe from any thread; an option may be applied to several
// connections at once.
namespace ovpolicy::plugrine {

/// An extra option of a gRPC connection: channel arguments to set, an interceptor to add, or
/// both.
struct GRPCDialOption {
  std::function<void(grpc::ChannelArguments&)> arguments;  // may be empty
  /// Makes one interceptor factory for each connection opened; may be empty.
  std::function<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>()>
      interceptor;
};

/// The largest message a connection sends or receives: 2^31 - 1 bytes.
inline constexpr int kMaxGRPCMessage = 2147483647;

/// The gRPC target of an address: "ipv4:H:P" or "ipv6:[H]:P" for a TCP address (a host
/// name resolves to its first address), "unix:PATH" for a socket. Fails for any other network
/// with "unknown address type: %s", or with the resolution's failure.
errors::Result<std::string> DialTarget(const runner::NetAddr& addr);

/// Opens a connection to `target` without waiting for it: TLS from `tls` (the plugin's
/// certificate as the root, the host's pair as the client's, the peer's name checked as
/// `tls->serverName`) or plain text, no proxy, messages up to 2^31 - 1 bytes both ways, then
/// the `extra` options in order. The first call waits for the connection and fails with
/// UNAVAILABLE when it cannot be made.
errors::Result<std::shared_ptr<grpc::Channel>> dialGRPCConn(
    const std::optional<TLSConfig>& tls, const std::string& target,
    const std::vector<std::shared_ptr<GRPCDialOption>>& extra);

/// The text of a failed gRPC status: "gRPC status CODE" and ": MESSAGE" when there is one.
std::string StatusText(const grpc::Status& status);

}  // namespace ovpolicy::plugrine
