// The transport settings that the broker's further connections share with the plugin
// connection: credentials from the TLS settings, channel arguments and gRPC targets.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <grpcpp/grpcpp.h>

#include "errors/error.h"
#include "plugrine/runner/runner.h"
#include "plugrine/tls.h"

// Thread-safety: pure functions.
namespace ovpolicy::plugrine {

/// Client credentials: mutual TLS with `tls` (its roots, own certificate and key), or plain.
std::shared_ptr<grpc::ChannelCredentials> BrokerChannelCredentials(
    const std::optional<TLSConfig>& tls);

/// Server credentials: TLS with `tls` (requiring a client certificate that its client
/// authorities verify, when it asks so), or plain.
std::shared_ptr<grpc::ServerCredentials> BrokerServerCredentials(
    const std::optional<TLSConfig>& tls);

/// The channel arguments of a plugin-side connection: message limits of 2^31-1 bytes, no proxy,
/// and the certificate name of `tls` expected of the server.
grpc::ChannelArguments BrokerChannelArgs(const std::optional<TLSConfig>& tls);

/// The gRPC target of an announced address: "ipv4:IP:PORT" or "ipv6:[IP]:PORT" for a resolved
/// "tcp" address, "unix:PATH" for "unix"; other networks fail with "unknown address type: %s".
errors::Result<std::string> GRPCTargetFor(const runner::NetAddr& addr);

}  // namespace ovpolicy::plugrine
