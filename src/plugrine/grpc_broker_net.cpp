/*
 * Provides loopback TCP listeners and connections, and a two-way byte copier. ServerListenerTcp
 * takes its port range from the environment and tries ListenLoopback port by port; the listener's
 * Accept wraps a new socket in an FdConn, which a Splice can join to another connection. Closing
 * takes two steps: Close shuts the socket down to wake blocked threads, and the destructor
 * releases the descriptor, so an object must outlive the calls still running on it.
 */
#include "plugrine/grpc_broker_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace ovpolicy::plugrine {
namespace {

errors::Error ErrnoError(const std::string& what, int err) {
  return errors::Error(what + ": " + std::strerror(err));
}

// Reads one port variable of the process; unset counts as empty.
errors::Result<std::int64_t> PortVariable(const char* name) {
  const char* raw = std::getenv(name);
  return ParsePortVariable(name, raw == nullptr ? "" : raw);
}

}  // namespace

errors::Result<std::int64_t> ParsePortVariable(std::string_view name, std::string_view text) {
  if (text.empty()) return std::int64_t{0};
  const std::string prefix =
      "couldn't get value from " + std::string(name) + ": parsing \"" + std::string(text) + "\": ";
  // One leading sign, '+' or '-', then digits.
  std::string_view digits = text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A lone sign leaves no digits and fails here, as does a second sign or a space: "+-5" arrives
  // as "-5".
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return errors::Error(prefix + "invalid syntax");
  }
  std::int64_t v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    // The bound is 2^31 rather than 2^31-1 so that -2147483648 still parses; a positive 2147483648
    // is turned away after the sign is applied. Stopping at once also keeps v from overflowing on
    // long input.
    if (v > std::int64_t{1} << 31) return errors::Error(prefix + "value out of range");
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<std::int32_t>::max())
    return errors::Error(prefix + "value out of range");
  return v;
}

FdConn::~FdConn() { ::close(fd_); }

errors::Result<std::size_t> FdConn::Read(char* buf, std::size_t n) {
  while (true) {
    const ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    return ErrnoError("read", errno);
  }
}

std::optional<errors::Error> FdConn::Write(std::string_view data) {
  while (!data.empty()) {
    // send may take part of the data, so the loop goes on with the rest. MSG_NOSIGNAL turns a
    // vanished peer into an EPIPE error instead of a SIGPIPE, which by default ends the process.
    const ssize_t put = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("write", errno);
    }
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return std::nullopt;
}

void FdConn::Close() { ::shutdown(fd_, SHUT_RDWR); }

TCPListener::~TCPListener() { ::close(fd_); }

errors::Result<std::shared_ptr<NetConn>> TCPListener::Accept() {
  while (true) {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
      // A connection may arrive just as Close runs; it is dropped and the caller gets kEOF.
      if (closed_.load()) {
        ::close(c);
        return errors::Error(std::string(kEOF));
      }
      return std::shared_ptr<NetConn>(std::make_shared<FdConn>(c));
    }
    // ECONNABORTED means one client gave up while queued, which says nothing about the listener,
    // so waiting goes on.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    // The shutdown in Close makes accept fail; closed_ is set before it, so the woken thread
    // reports kEOF and not a socket error.
    if (closed_.load()) return errors::Error(std::string(kEOF));
    return ErrnoError("accept", errno);
  }
}

std::optional<errors::Error> TCPListener::Close() {
  // Shutting a listening socket down wakes a thread waiting in accept; the descriptor itself
  // stays until the listener goes, so no other file can take its number meanwhile.
  if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
  return std::nullopt;
}

int TCPListener::Port() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

errors::Result<std::shared_ptr<TCPListener>> ListenLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ErrnoError("socket", errno);
  const int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 128) != 0) {
    // close may overwrite errno, so the cause is kept first.
    const int err = errno;
    ::close(fd);
    return ErrnoError("listen tcp 127.0.0.1:" + std::to_string(port), err);
  }
  // For port 0 the system has chosen a port by now; reading it back puts the real number into the
  // address.
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return std::make_shared<TCPListener>(
      fd, runner::NetAddr{"tcp", "127.0.0.1:" + std::to_string(ntohs(sa.sin_port))});
}

errors::Result<std::shared_ptr<TCPListener>> ServerListenerTcp() {
  auto minPort = PortVariable("PLUGIN_MIN_PORT");
  if (!minPort.ok()) return minPort.error();
  auto maxPort = PortVariable("PLUGIN_MAX_PORT");
  if (!maxPort.ok()) return maxPort.error();
  const std::int64_t lo = minPort.value(), hi = maxPort.value();
  if (hi < lo) {
    return errors::Error("PLUGIN_MIN_PORT value of " + std::to_string(lo) +
                         " is greater than PLUGIN_MAX_PORT value of " + std::to_string(hi));
  }
  // Ports outside 0..65535 never open, so only the range's part inside is tried.
  for (std::int64_t port = std::max<std::int64_t>(lo, 0); port <= std::min<std::int64_t>(hi, 65535);
       ++port) {
    // A port that fails moves the search on and its error is dropped. For a range of -3 to 0 the
    // loop tries port 0 alone.
    auto l = ListenLoopback(static_cast<int>(port));
    if (l.ok()) return l.value();
  }
  return errors::Error("couldn't bind plugin TCP listener");
}

errors::Result<std::shared_ptr<FdConn>> DialLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ErrnoError("socket", errno);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  while (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    return ErrnoError("dial tcp 127.0.0.1:" + std::to_string(port), err);
  }
  return std::make_shared<FdConn>(fd);
}

Splice::Splice(std::shared_ptr<NetConn> a, std::shared_ptr<NetConn> b)
    : a_(std::move(a)), b_(std::move(b)) {
  // The threads start in the body, once ended_ and both connections are ready for Copy to use.
  ab_ = std::thread([this] { Copy(*a_, *b_); });
  ba_ = std::thread([this] { Copy(*b_, *a_); });
}

Splice::~Splice() {
  // Without the stop first, join could wait forever on a copy blocked in Read.
  Stop();
  ab_.join();
  ba_.join();
}

void Splice::Stop() {
  a_->Close();
  b_->Close();
}

void Splice::Copy(NetConn& from, NetConn& to) {
  char buf[16384];
  while (true) {
    auto n = from.Read(buf, sizeof buf);
    if (!n.ok() || n.value() == 0) break;
    if (to.Write(std::string_view(buf, n.value()))) break;
  }
  // Either side's end ends the whole connection.
  from.Close();
  to.Close();
  // Counted last, so Done turns true after both copies have finished with the connections.
  ended_.fetch_add(1);
}

}  // namespace ovpolicy::plugrine
