#include "plugrine/conn_fd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <grpcpp/server_posix.h>

#include "plugrine/tls_conn.h"

namespace ovpolicy::plugrine {

errors::Result<std::shared_ptr<ConnFd>> ConnFd::Start(std::shared_ptr<NetConn> conn) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return errors::Error(std::string("socketpair: ") + std::strerror(errno));
  }
  // gRPC polls its end; our end is read and written by the splice's blocking copies, which
  // Stop wakes by shutting the socket down.
  const int flags = ::fcntl(fds[1], F_GETFL);
  if (flags < 0 || ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return errors::Error(std::string("fcntl: ") + std::strerror(err));
  }
  auto near = std::make_shared<FdConn>(fds[0]);
  auto splice = std::make_unique<Splice>(std::move(conn), std::move(near));
  return std::shared_ptr<ConnFd>(new ConnFd(std::move(splice), fds[1]));
}

ConnFd::~ConnFd() {
  if (far_ >= 0) ::close(far_);
  // The splice's destructor stops and joins its copies.
}

int ConnFd::TakeFd() {
  const int fd = far_;
  far_ = -1;
  return fd;
}

void ConnFd::Stop() { splice_->Stop(); }

std::shared_ptr<grpc::Channel> ConnChannel::Owning() const {
  // The channel goes first, so that gRPC has let go of its end before the copies are stopped.
  struct Both {
    std::shared_ptr<grpc::Channel> channel;
    std::shared_ptr<ConnFd> pump;
    ~Both() {
      channel.reset();
      pump.reset();
    }
  };
  auto both = std::make_shared<Both>();
  both->channel = Channel;
  both->pump = Pump;
  return std::shared_ptr<grpc::Channel>(both, both->channel.get());
}

errors::Result<ConnChannel> DialGRPCOverConn(
    std::shared_ptr<NetConn> conn, const std::optional<TLSConfig>& tls,
    const std::vector<std::shared_ptr<GRPCDialOption>>& extra) {
  if (tls) {
    auto secured = TLSConn::Client(conn, *tls);
    if (!secured.ok()) {
      conn->Close();
      return secured.error();
    }
    conn = secured.value();
  }
  auto pump = ConnFd::Start(conn);
  if (!pump.ok()) {
    conn->Close();
    return pump.error();
  }
  auto channel = DialGRPCConnFd(pump.value()->TakeFd(), extra);
  if (!channel.ok()) return channel.error();  // the pump's end goes with it
  return ConnChannel{channel.value(), pump.value()};
}

errors::Result<std::shared_ptr<ConnFd>> ServeGRPCOverConn(grpc::Server& server,
                                                          std::shared_ptr<NetConn> conn,
                                                          const std::optional<TLSConfig>& tls) {
  if (tls) {
    auto secured = TLSConn::Server(conn, *tls);
    if (!secured.ok()) {
      conn->Close();
      return secured.error();
    }
    conn = secured.value();
  }
  auto pump = ConnFd::Start(conn);
  if (!pump.ok()) {
    conn->Close();
    return pump.error();
  }
  grpc::AddInsecureChannelFromFd(&server, pump.value()->TakeFd());
  return pump.value();
}

}  // namespace ovpolicy::plugrine
