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
#include "plugrine/tls.h"

// Thread-safety: the functions are safe from any thread; an option may be applied to several
// connections at once.
namespace ovpolicy::plugrine {

/// An extra option of a gRPC connection: channel arguments to set, an interceptor to add, or
/// both.
struct GRPCDialOption {
  std::function<void(grpc::ChannelArguments&)> Arguments;  // may be empty
  /// Makes one interceptor factory for each connection opened; may be empty.
  std::function<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>()>
      Interceptor;
};

/// Opens a connection to `target` (see GRPCTargetFor) without waiting for it: TLS from `tls` (the
/// plugin's certificate as the root, the host's pair as the client's, the peer's name checked as
/// `tls->ServerName`) or plain text, no proxy, messages up to 2^31 - 1 bytes both ways, then
/// the `extra` options in order. The first call waits for the connection and fails with
/// UNAVAILABLE when it cannot be made.
errors::Result<std::shared_ptr<grpc::Channel>> DialGRPCConn(
    const std::optional<TLSConfig>& tls, const std::string& target,
    const std::vector<std::shared_ptr<GRPCDialOption>>& extra);

/// Opens a plain-text connection over the connected, non-blocking socket `fd`, which it takes
/// (security, when wanted, runs below it), with the limits and `extra` options of dialGRPCConn.
errors::Result<std::shared_ptr<grpc::Channel>> DialGRPCConnFd(
    int fd, const std::vector<std::shared_ptr<GRPCDialOption>>& extra);

}  // namespace ovpolicy::plugrine
