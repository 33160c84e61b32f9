// TLS inside a byte connection: mutual authentication with a connection's TLS settings, for
// protocols that run over streams of our own rather than over sockets that gRPC opens.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "errors/error.h"
#include "plugrine/grpc_broker_muxer.h"
#include "plugrine/tls.h"

// Thread-safety: one reader and one writer may run at once, and Close may come from any thread.
namespace ovpolicy::plugrine {

/// A TLS session over an inner connection. The handshake runs on the first Read or Write; a
/// failed handshake fails that call and every later one. Records are sealed and opened in
/// memory under one lock, so reading and writing never share an OpenSSL call.
class TLSConn final : public NetConn {
 public:
  /// The client side: presents `tls.Own`, trusts only `tls.RootCAsPem` and checks that the
  /// peer's certificate names `tls.ServerName`.
  static errors::Result<std::shared_ptr<TLSConn>> Client(std::shared_ptr<NetConn> inner,
                                                         const TLSConfig& tls);
  /// The server side: presents `tls.Own` and, when `tls.RequireClientCert`, asks for a client
  /// certificate that `tls.ClientCAsPem` verifies.
  static errors::Result<std::shared_ptr<TLSConn>> Server(std::shared_ptr<NetConn> inner,
                                                         const TLSConfig& tls);
  ~TLSConn() override;
  TLSConn(const TLSConn&) = delete;
  TLSConn& operator=(const TLSConn&) = delete;

  errors::Result<std::size_t> Read(char* buf, std::size_t n) override;
  std::optional<errors::Error> Write(std::string_view data) override;
  /// Closes the inner connection, which wakes a waiting Read or Write.
  void Close() override;

  /// Sends the closing alert (once the handshake is done); the peer reads the end of the
  /// stream cleanly. The inner connection stays open.
  void CloseNotify();

 private:
  struct Impl;
  explicit TLSConn(std::unique_ptr<Impl> impl);
  std::optional<errors::Error> Handshake();

  std::unique_ptr<Impl> impl_;
};

}  // namespace ovpolicy::plugrine
