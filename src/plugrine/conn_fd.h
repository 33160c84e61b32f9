// A byte connection made into a socket descriptor: gRPC runs only over descriptors, so one end
// of a socket pair goes to gRPC and a splice copies the other end to and from the connection.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "errors/error.h"
#include "plugrine/dial.h"
#include "plugrine/grpc_broker_muxer.h"
#include "plugrine/grpc_broker_net.h"
#include "plugrine/tls.h"

// Thread-safety: a ConnFd is driven by its owner; Stop may come from any thread.
namespace ovpolicy::plugrine {

/// The socket pair and the splice of one connection.
class ConnFd {
 public:
  /// Starts copying between `conn` and a new socket pair; TakeFd hands out the other end.
  static errors::Result<std::shared_ptr<ConnFd>> Start(std::shared_ptr<NetConn> conn);
  ~ConnFd();
  ConnFd(const ConnFd&) = delete;
  ConnFd& operator=(const ConnFd&) = delete;

  /// Hands out the far end, non-blocking (-1 once taken); the taker closes it.
  int TakeFd();
  /// Ends the connection and the pair; the copies then stop.
  void Stop();
  /// Reports whether both copies have ended.
  bool Done() const { return splice_->Done(); }

 private:
  ConnFd(std::unique_ptr<Splice> splice, int far) : splice_(std::move(splice)), far_(far) {}
  std::unique_ptr<Splice> splice_;
  int far_;
};

/// A gRPC connection over `conn`, and the splice that carries it.
struct ConnChannel {
  std::shared_ptr<grpc::Channel> Channel;
  std::shared_ptr<ConnFd> Pump;

  /// The channel, owning the splice: the copies stop and are joined once the last copy of the
  /// returned pointer (and of the stubs made from it) is gone.
  std::shared_ptr<grpc::Channel> Owning() const;
};

/// Opens a gRPC connection over `conn`: TLS as the client with `tls` inside the connection
/// when set (the handshake runs with the first call, which fails with UNAVAILABLE when it
/// cannot be made), plain otherwise; the limits and `extra` options of dialGRPCConn.
errors::Result<ConnChannel> DialGRPCOverConn(
    std::shared_ptr<NetConn> conn, const std::optional<TLSConfig>& tls,
    const std::vector<std::shared_ptr<GRPCDialOption>>& extra);

/// Serves `conn` with `server` (which may have no listening port): TLS as the server with
/// `tls` inside the connection when set. The splice belongs to the caller.
errors::Result<std::shared_ptr<ConnFd>> ServeGRPCOverConn(grpc::Server& server,
                                                          std::shared_ptr<NetConn> conn,
                                                          const std::optional<TLSConfig>& tls);

}  // namespace ovpolicy::plugrine
