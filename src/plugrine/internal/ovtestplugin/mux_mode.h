// The test plugin's multiplexed mode: gRPC served over the streams of a multiplexer session on
// one loopback connection from the host.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "errors/error.h"
#include "plugrine/conn_fd.h"
#include "plugrine/internal/ovtestplugin/mux_mode_broker.h"
#include "plugrine/tls.h"
#include "skeinet/session.h"
#include "sync/mutex.h"

namespace ovpolicy::plugrine::testplugin {

/// The field 7 that `--multiplex[=TEXT]` asks to announce: "true" without a text, none for "-".
std::optional<std::string> MultiplexField(int argc, char** argv);

/// Accepts one connection on a loopback port and serves the first stream the host opens on it
/// with `server` (TLS inside the stream when `tls` is set): the plugin connection. Every later
/// stream is a brokered one that `broker` lets through after a knock. Stops and joins on
/// destruction.
class MuxServer {
 public:
  /// Listens on 127.0.0.1:`port` (0: any) and starts accepting; once the host has connected,
  /// `broker` (may be null) works over the session and serves the ids of `serve`.
  static errors::Result<std::shared_ptr<MuxServer>> Start(grpc::Server& server,
                                                          std::optional<TLSConfig> tls, int port,
                                                          MuxBroker* broker = nullptr,
                                                          std::vector<std::uint32_t> serve = {});
  ~MuxServer();
  MuxServer(const MuxServer&) = delete;
  MuxServer& operator=(const MuxServer&) = delete;
  /// The "127.0.0.1:PORT" listened on.
  const std::string& Address() const { return address_; }

 private:
  MuxServer(grpc::Server& server, std::optional<TLSConfig> tls, int fd, std::string address)
      : server_(server), tls_(std::move(tls)), listenFd_(fd), address_(std::move(address)) {}
  void Run();

  grpc::Server& server_;
  std::optional<TLSConfig> tls_;
  MuxBroker* broker_ = nullptr;
  std::vector<std::uint32_t> serve_;
  int listenFd_;
  std::string address_;
  sync::Mutex mu_;
  bool stopping_ OV_GUARDED_BY(mu_) = false;
  std::shared_ptr<skeinet::Session> session_ OV_GUARDED_BY(mu_);
  std::shared_ptr<ConnFd> pump_ OV_GUARDED_BY(mu_);  // the plugin connection's
  std::thread thread_;
};

}  // namespace ovpolicy::plugrine::testplugin
