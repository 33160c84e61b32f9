#include "plugrine/internal/grpcmux/client_muxer.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "plugrine/internal/grpcmux/stream_conn.h"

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

errors::Error DialError(const runner::NetAddr& addr, const char* op, int err) {
  return errors::Error("dial " + addr.network + " " + addr.address + ": " + op + ": " +
                       std::strerror(err));
}

// Connects to a "tcp" host:port or a "unix" path.
std::optional<errors::Error> Connect(const runner::NetAddr& addr, std::unique_ptr<skeinet::Conn>& out) {
  if (addr.network == "unix") {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (addr.address.size() >= sizeof sa.sun_path) return DialError(addr, "connect", ENAMETOOLONG);
    std::memcpy(sa.sun_path, addr.address.data(), addr.address.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return DialError(addr, "socket", errno);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      const int err = errno;
      ::close(fd);
      return DialError(addr, "connect", err);
    }
    out = std::make_unique<skeinet::FdConn>(fd);
    return std::nullopt;
  }
  if (addr.network != "tcp" && addr.network != "tcp4" && addr.network != "tcp6") {
    return errors::Error("dial " + addr.network + ": unknown network " + addr.network);
  }
  const size_t colon = addr.address.rfind(':');
  if (colon == std::string::npos) return errors::Error("dial tcp " + addr.address + ": missing port in address");
  std::string host = addr.address.substr(0, colon);
  const std::string port = addr.address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return errors::Error("dial tcp " + addr.address + ": " + ::gai_strerror(rc));
  }
  int lastErr = ECONNREFUSED;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      ::freeaddrinfo(found);
      const int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
      out = std::make_unique<skeinet::AddrFdConn>(fd);
      return std::nullopt;
    }
    lastErr = errno;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return DialError(addr, "connect", lastErr);
}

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
  logger->Debug("making new client mux initial connection", {"addr", addr.address});
  std::unique_ptr<skeinet::Conn> conn;
  if (auto err = Connect(addr, conn)) return *err;
  auto muxer = FromConn(logger, std::move(conn));
  if (muxer.ok()) logger->Debug("client muxer connected", {"addr", addr.address});
  return muxer;
}

errors::Result<std::shared_ptr<GRPCClientMuxer>> GRPCClientMuxer::FromConn(
    vyrlog::LoggerPtr logger, std::unique_ptr<skeinet::Conn> conn) {
  auto session = skeinet::Session::Client(std::move(conn), MuxConfig(logger));
  if (!session.ok()) return session.error().ToError();
  return std::shared_ptr<GRPCClientMuxer>(new GRPCClientMuxer(std::move(logger), session.value()));
}

std::shared_ptr<NetListener> GRPCClientMuxer::Listener(std::uint32_t id, std::shared_ptr<Signal> done) {
  auto listener = std::make_shared<blockedClientListener>(session_, std::move(done));
  std::lock_guard lock(acceptMutex_);
  acceptListeners_[id] = listener;
  return listener;
}

std::optional<errors::Error> GRPCClientMuxer::AcceptKnock(std::uint32_t id) {
  std::lock_guard lock(acceptMutex_);
  auto it = acceptListeners_.find(id);
  if (it == acceptListeners_.end()) return errors::Error("no listener for id " + std::to_string(id));
  it->second->unblock();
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

}  // namespace ovpolicy::plugrine::internal::grpcmux
