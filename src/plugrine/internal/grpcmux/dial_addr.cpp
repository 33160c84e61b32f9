/*
 * Opens a stream socket to a plugin's address and hands it over as a connection object. Connect
 * picks the path by network name: unix fills a socket address directly, while the tcp names split
 * host from port, resolve them and try the results in turn. The caller's `out` is set only on
 * success, and on failure no descriptor stays open.
 */
#include "plugrine/internal/grpcmux/dial_addr.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace ovpolicy::plugrine::internal::grpcmux {

namespace {

errors::Error DialError(const runner::NetAddr& addr, const char* op, int err) {
  return errors::Error("dial " + addr.Network + " " + addr.Address + ": " + op + ": " +
                       std::strerror(err));
}

}  // namespace

std::optional<errors::Error> Connect(const runner::NetAddr& addr,
                                     std::unique_ptr<skeinet::Conn>& out) {
  if (addr.Network == "unix") {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The path must leave a byte for the terminating zero, which the zeroed struct supplies: with
    // the 108-byte sun_path of Linux, 107 characters fit and 108 are refused.
    if (addr.Address.size() >= sizeof sa.sun_path) return DialError(addr, "connect", ENAMETOOLONG);
    std::memcpy(sa.sun_path, addr.Address.data(), addr.Address.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return DialError(addr, "socket", errno);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      // close may change errno, so the connect error is saved first.
      const int err = errno;
      ::close(fd);
      return DialError(addr, "connect", err);
    }
    out = std::make_unique<skeinet::FdConn>(fd);
    return std::nullopt;
  }
  if (addr.Network != "tcp" && addr.Network != "tcp4" && addr.Network != "tcp6") {
    return errors::Error("dial " + addr.Network + ": unknown network " + addr.Network);
  }
  // Splits at the last colon, since an IPv6 host has colons itself: "[::1]:8080" gives "[::1]" and
  // "8080", and the brackets are then removed for getaddrinfo.
  const size_t colon = addr.Address.rfind(':');
  if (colon == std::string::npos)
    return errors::Error("dial tcp " + addr.Address + ": missing port in address");
  std::string host = addr.Address.substr(0, colon);
  const std::string port = addr.Address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // An empty host, as in ":8080", becomes null, which without AI_PASSIVE resolves to the loopback
  // address.
  if (int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
      rc != 0) {
    return errors::Error("dial tcp " + addr.Address + ": " + ::gai_strerror(rc));
  }
  int lastErr = ECONNREFUSED;
  // The first address that connects wins; if none does, the error of the last attempt is reported.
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

}  // namespace ovpolicy::plugrine::internal::grpcmux
