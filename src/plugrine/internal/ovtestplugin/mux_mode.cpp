/*
 * Parses the multiplex option and runs a gRPC server over the streams of one accepted loopback
 * connection. Start binds and listens on the calling thread, then hands over to a thread in Run,
 * which accepts a single connection, makes a session of it, lets the broker file its listeners and
 * only then serves the first stream. The session and the stop flag are shared under mu_, which
 * settles whether Run or the destructor closes the session.
 */
#include "plugrine/internal/ovtestplugin/mux_mode.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plugrine/internal/grpcmux/client_muxer.h"
#include "plugrine/internal/grpcmux/stream_conn.h"
#include "skeinet/config.h"
#include "sync/mutex.h"

namespace ovpolicy::plugrine::testplugin {

std::optional<std::string> MultiplexField(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--multiplex") return std::string("true");
    if (arg.rfind("--multiplex=", 0) == 0) {
      // 12 is the length of "--multiplex=", so "--multiplex=abc" gives "abc". "--multiplex=" gives
      // an empty text, which is still a value and not nullopt.
      std::string text = arg.substr(12);
      if (text == "-") return std::nullopt;
      return text;
    }
  }
  return std::nullopt;
}

errors::Result<std::shared_ptr<MuxServer>> MuxServer::Start(grpc::Server& server,
                                                            std::optional<TLSConfig> tls, int port,
                                                            MuxBroker* broker,
                                                            std::vector<std::uint32_t> serve) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errors::Error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t len = sizeof sa;
  // getsockname reads the bound address back into sa, so that with port 0 the address built below
  // holds the port the kernel picked.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    // close may overwrite errno, so the cause is kept first.
    const int err = errno;
    ::close(fd);
    return errors::Error(std::string("listen: ") + std::strerror(err));
  }
  std::string address = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
  std::shared_ptr<MuxServer> s(new MuxServer(server, std::move(tls), fd, std::move(address)));
  s->broker_ = broker;
  s->serve_ = std::move(serve);
  // Run reads broker_ and serve_ without a lock, so both are set before the thread starts.
  s->thread_ = std::thread([p = s.get()] { p->Run(); });
  return s;
}

void MuxServer::Run() {
  const int conn = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) return;
  auto config = skeinet::DefaultConfig();
  config->LogOutput = nullptr;  // the standard error is the scenario's
  auto session =
      skeinet::Session::NewSession(config, std::make_unique<skeinet::AddrFdConn>(conn), false);
  {
    sync::MutexLock lock(mu_);
    // The destructor may have looked at session_ before it was set and found null; closing the
    // session then falls to this thread.
    if (stopping_) {
      session->Close();
      return;
    }
    session_ = session;
  }
  // The listeners of the served ids are filed before the host can knock: the broker stream
  // runs over the plugin connection, which is not served yet.
  if (broker_) {
    broker_->Attach(internal::grpcmux::GRPCClientMuxer::FromSession(vyrlog::NullLogger(), session),
                    serve_);
  }
  // The host's first stream is the plugin connection; it opens it without a knock.
  auto stream = session->AcceptStream();
  if (!stream.ok()) return;
  auto pump = ServeGRPCOverConn(
      server_, std::make_shared<internal::grpcmux::StreamConn>(stream.value()), tls_);
  if (!pump.ok()) return;
  sync::MutexLock lock(mu_);
  pump_ = pump.value();
}

MuxServer::~MuxServer() {
  std::shared_ptr<skeinet::Session> session;
  {
    sync::MutexLock lock(mu_);
    stopping_ = true;
    session = session_;
  }
  ::shutdown(listenFd_, SHUT_RDWR);  // wakes a waiting accept
  // Run may still be waiting on the session for a stream, so the close comes before the join.
  if (session) session->Close();
  thread_.join();
  if (broker_) broker_->Stop();  // the session's end has freed its waiting listeners
  // With the thread joined nothing else touches pump_, so mu_ is not needed.
  pump_.reset();
  ::close(listenFd_);
}

}  // namespace ovpolicy::plugrine::testplugin
