// The host side of broker multiplexing: one client session over the plugin connection.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "plugrine/grpc_broker_muxer.h"
#include "plugrine/internal/grpcmux/blocked_listener.h"
#include "plugrine/runner/runner.h"
#include "skeinet/session.h"
#include "sync/mutex.h"
#include "vyrlog/logger.h"

namespace ovpolicy::plugrine::internal::grpcmux {

/// Dials streams for the plugin client and the broker, and files the listeners that let one
/// incoming stream through per knock.
class GRPCClientMuxer final : public GRPCMuxer {
 public:
  /// Connects to the plugin at `addr` and starts a client session over the connection.
  static errors::Result<std::shared_ptr<GRPCClientMuxer>> NewGRPCClientMuxer(
      vyrlog::LoggerPtr logger, const runner::NetAddr& addr);
  /// Starts a client session over `conn` (already connected), configured as for a plugin.
  static errors::Result<std::shared_ptr<GRPCClientMuxer>> FromConn(
      vyrlog::LoggerPtr logger, std::unique_ptr<skeinet::Conn> conn);
  /// Works over `session`, which exists already (either side of a connection: a plugin's
  /// server session knocks and answers knocks the same way).
  static std::shared_ptr<GRPCClientMuxer> FromSession(vyrlog::LoggerPtr logger,
                                                      std::shared_ptr<skeinet::Session> session);

  std::optional<errors::Error> AcceptKnock(std::uint32_t id) override;
  std::optional<errors::Error> Close() override;
  errors::Result<std::shared_ptr<NetConn>> Dial() override;
  bool Enabled() override { return true; }
  std::shared_ptr<NetListener> Listener(std::uint32_t id, std::shared_ptr<Signal> done) override;

  /// Returns the session.
  const std::shared_ptr<skeinet::Session>& Session() const { return session_; }

 private:
  GRPCClientMuxer(vyrlog::LoggerPtr logger, std::shared_ptr<skeinet::Session> session)
      : logger_(std::move(logger)), session_(std::move(session)) {}

  vyrlog::LoggerPtr logger_;
  std::shared_ptr<skeinet::Session> session_;
  sync::Mutex acceptMutex_;
  std::map<std::uint32_t, std::shared_ptr<BlockedClientListener>> acceptListeners_
      OV_GUARDED_BY(acceptMutex_);
};

/// Returns the multiplexer configuration of a plugin connection: the defaults, with the lines
/// going to `logger`'s sub-logger "skeinet" with their levels read from their tags.
std::shared_ptr<skeinet::Config> MuxConfig(const vyrlog::LoggerPtr& logger);

/// Makes plugin clients that ask for broker multiplexing build a GRPCClientMuxer for it.
void RegisterGRPCMuxer();

}  // namespace ovpolicy::plugrine::internal::grpcmux
