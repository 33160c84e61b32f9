/*
 * Runs the host's end of a plugin connection as one multiplexer session, so that outgoing dials
 * and brokered listeners share a single connection. The factory set by RegisterGRPCMuxer leads to
 * NewGRPCClientMuxer, which connects and then goes through FromConn and FromSession to a muxer
 * holding the session. After that Dial opens streams, while Listener files a listener under an id
 * and AcceptKnock looks it up and unblocks it, both under acceptMutex_. A listener has to be filed
 * before the knock for its id arrives, or the knock gets an error.
 */
#include "plugrine/internal/grpcmux/client_muxer.h"

#include <string>

#include "plugrine/client.h"
#include "plugrine/internal/grpcmux/dial_addr.h"
#include "plugrine/internal/grpcmux/stream_conn.h"
#include "sync/mutex.h"

namespace ovpolicy::plugrine::internal::grpcmux {

namespace {

// Hands the session's lines to a standard line logger of the plugin client's logger.
class LineAdapter final : public skeinet::FormattingLogger {
 public:
  explicit LineAdapter(vyrlog::LineLogger out) : out_(std::move(out)) {}

 protected:
  void Line(std::string_view text) override { out_.Print(text); }

 private:
  vyrlog::LineLogger out_;
};

}  // namespace

std::shared_ptr<skeinet::Config> MuxConfig(const vyrlog::LoggerPtr& logger) {
  auto config = skeinet::DefaultConfig();
  vyrlog::StandardLoggerOptions opts;
  opts.InferLevels = true;
  config->Logger = std::make_shared<LineAdapter>(logger->Named("skeinet")->StandardLogger(opts));
  config->LogOutput = nullptr;
  return config;
}

errors::Result<std::shared_ptr<GRPCClientMuxer>> GRPCClientMuxer::NewGRPCClientMuxer(
    vyrlog::LoggerPtr logger, const runner::NetAddr& addr) {
  logger->Debug("making new client mux initial connection", {"addr", addr.Address});
  std::unique_ptr<skeinet::Conn> conn;
  if (auto err = Connect(addr, conn)) return *err;
  auto muxer = FromConn(logger, std::move(conn));
  if (muxer.ok()) logger->Debug("client muxer connected", {"addr", addr.Address});
  return muxer;
}

errors::Result<std::shared_ptr<GRPCClientMuxer>> GRPCClientMuxer::FromConn(
    vyrlog::LoggerPtr logger, std::unique_ptr<skeinet::Conn> conn) {
  auto session = skeinet::Session::Client(std::move(conn), MuxConfig(logger));
  if (!session.ok()) return session.error().ToError();
  return FromSession(std::move(logger), session.value());
}

std::shared_ptr<GRPCClientMuxer> GRPCClientMuxer::FromSession(
    vyrlog::LoggerPtr logger, std::shared_ptr<skeinet::Session> session) {
  // The constructor is private and out of reach for std::make_shared, so the object is built with
  // new here.
  return std::shared_ptr<GRPCClientMuxer>(
      new GRPCClientMuxer(std::move(logger), std::move(session)));
}

std::shared_ptr<NetListener> GRPCClientMuxer::Listener(std::uint32_t id,
                                                       std::shared_ptr<Signal> done) {
  auto listener = std::make_shared<BlockedClientListener>(session_, std::move(done));
  sync::MutexLock lock(acceptMutex_);
  // Assignment replaces an earlier listener with the same id: its holder keeps it, but later
  // knocks go to the new one.
  acceptListeners_[id] = listener;
  return listener;
}

std::optional<errors::Error> GRPCClientMuxer::AcceptKnock(std::uint32_t id) {
  sync::MutexLock lock(acceptMutex_);
  auto it = acceptListeners_.find(id);
  if (it == acceptListeners_.end())
    return errors::Error("no listener for id " + std::to_string(id));
  // Runs with acceptMutex_ held. While an earlier knock's token is untaken and the listener is not
  // done, this waits, and Listener and other AcceptKnock calls wait behind it.
  it->second->Unblock();
  return std::nullopt;
}

errors::Result<std::shared_ptr<NetConn>> GRPCClientMuxer::Dial() {
  auto r = session_->OpenStream();
  if (!r.ok()) {
    return errors::Error("error dialling new client stream: " + std::string(r.error().Message()),
                         r.error().ToError());
  }
  return std::shared_ptr<NetConn>(std::make_shared<StreamConn>(r.value()));
}

std::optional<errors::Error> GRPCClientMuxer::Close() {
  if (skeinet::Error err = session_->Close()) return err.ToError();
  return std::nullopt;
}

void RegisterGRPCMuxer() {
  SetGRPCMuxerFactory(
      [](const vyrlog::LoggerPtr& logger,
         const runner::NetAddr& addr) -> errors::Result<std::shared_ptr<GRPCMuxer>> {
        auto made = GRPCClientMuxer::NewGRPCClientMuxer(logger, addr);
        if (!made.ok()) return made.error();
        // A Result of the derived pointer is a type of its own, so the value is wrapped again as a
        // GRPCMuxer pointer.
        return std::shared_ptr<GRPCMuxer>(made.value());
      });
}

}  // namespace ovpolicy::plugrine::internal::grpcmux
