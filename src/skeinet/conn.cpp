/*
 * Moves bytes over a file descriptor and buffers reads on top of a connection. Read, TryRead and
 * Write look at closed_ before using the descriptor and again when a call fails, so a local close
 * is told apart from a failure of the peer. Close shuts the socket down, while the descriptor
 * itself is released in the destructor. BufReader serves small reads from its buffer and, when
 * asked to poll, tries TryRead for a while before it falls back to a blocking Read.
 */
#include "skeinet/conn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ovpolicy::skeinet {

namespace {

Error ErrnoError(const char* op, int err) {
  return Error::New(std::string(op) + ": " + std::strerror(err));
}

const Error& ErrClosedConn() {
  static const Error err = Error::New("use of closed network connection");
  return err;
}

class IpAddr final : public Addr {
 public:
  IpAddr(std::string network, std::string text)
      : network_(std::move(network)), text_(std::move(text)) {}
  std::string Network() const override { return network_; }
  std::string String() const override { return text_; }

 private:
  std::string network_;
  std::string text_;
};

std::shared_ptr<const Addr> SockAddr(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(ss);
    inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    return std::make_shared<IpAddr>("tcp",
                                    std::string(host) + ":" + std::to_string(ntohs(in.sin_port)));
  }
  if (ss.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(ss);
    inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    std::string text = "[";
    text += host;
    text += "]:";
    text += std::to_string(ntohs(in6.sin6_port));
    return std::make_shared<IpAddr>("tcp", std::move(text));
  }
  return nullptr;
}

}  // namespace

FdConn::~FdConn() {
  if (fd_ >= 0) ::close(fd_);
}

IoResult FdConn::Read(std::span<uint8_t> buf) {
  // A read of zero bytes would return 0, which the code below takes for the end of the stream.
  if (buf.empty()) return {};
  for (;;) {
    if (closed_.load(std::memory_order_acquire)) return {0, ErrClosedConn()};
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n > 0) return {static_cast<size_t>(n), {}};
    if (n == 0) {
      // A shutdown by Close also makes read return 0, so the flag decides between a local close
      // and the peer's end of stream.
      return {0, closed_.load(std::memory_order_acquire) ? ErrClosedConn() : ErrEOF};
    }
    if (errno == EINTR) continue;
    return ReadFailed(errno);
  }
}

IoResult FdConn::ReadFailed(int err) const {
  if (closed_.load(std::memory_order_acquire)) return {0, ErrClosedConn()};
  if (err == ECONNRESET) return {0, Error::New("read: connection reset by peer")};
  return {0, ErrnoError("read", err)};
}

std::optional<IoResult> FdConn::TryRead(std::span<uint8_t> buf) {
  if (buf.empty()) return IoResult{};
  if (closed_.load(std::memory_order_acquire)) return IoResult{0, ErrClosedConn()};
  const ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
  if (n > 0) return IoResult{static_cast<size_t>(n), {}};
  if (n == 0) {
    return IoResult{0, closed_.load(std::memory_order_acquire) ? ErrClosedConn() : ErrEOF};
  }
  // No value means "nothing yet, ask again"; errors and end of stream do count as a result.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
  if (errno == ENOTSOCK) {
    notSocket_.store(true, std::memory_order_relaxed);
    return std::nullopt;
  }
  return ReadFailed(errno);
}

IoResult FdConn::Write(std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    if (closed_.load(std::memory_order_acquire)) return {done, ErrClosedConn()};
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE, which would by
    // default end the process. send works on sockets only, hence the fallback to write.
    ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, data.data() + done, data.size() - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (closed_.load(std::memory_order_acquire)) return {done, ErrClosedConn()};
    return {done, ErrnoError("write", errno)};
  }
  return {done, {}};
}

// Sends `a` and then `b` in one call and returns the bytes taken over both: with 12 bytes in `a`
// and 100 in `b`, a result of 50 means all of `a` and 38 bytes of `b`. The caller has to send the
// rest.
size_t FdConn::TryWrite(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (closed_.load(std::memory_order_acquire)) return 0;
  iovec iov[2] = {{const_cast<uint8_t*>(a.data()), a.size()},
                  {const_cast<uint8_t*>(b.data()), b.size()}};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = b.empty() ? 1 : 2;
  for (;;) {
    const ssize_t n = ::sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    return 0;  // full, not a socket, or failing: the blocking write finds out which
  }
}

Error FdConn::Close() {
  // The exchange lets only the first caller shut down. Keeping the descriptor open until
  // destruction stops its number from being reused while another thread is still in a read or
  // write.
  if (closed_.exchange(true, std::memory_order_acq_rel)) return ErrClosedConn();
  ::shutdown(fd_, SHUT_RDWR);
  return {};
}

AddrFdConn::AddrFdConn(int fd) : conn_(fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) local_ = SockAddr(ss);
  // getsockname stored the actual address length here, so the full capacity must be restored
  // before the next call.
  len = sizeof ss;
  ss = {};
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) remote_ = SockAddr(ss);
  if (local_ == nullptr) local_ = std::make_shared<SkeinetAddr>("local");
  if (remote_ == nullptr) remote_ = std::make_shared<SkeinetAddr>("remote");
}

BufReader::BufReader(Conn& conn, size_t size, SpinNow clock)
    : conn_(conn), clock_(clock), buf_(new uint8_t[size]), size_(size) {}

IoResult BufReader::ReadFull(std::span<uint8_t> dst, bool poll) {
  size_t done = 0;
  while (done < dst.size()) {
    if (r_ < w_) {
      const size_t n = std::min(w_ - r_, dst.size() - done);
      std::memcpy(dst.data() + done, buf_.get() + r_, n);
      r_ += n;
      done += n;
      continue;
    }
    // The buffer is used up, so both positions return to the start and the next fill has the whole
    // capacity.
    r_ = w_ = 0;
    const size_t want = dst.size() - done;
    if (want >= size_) {  // large reads go straight into the destination
      IoResult res = ReadSome(dst.subspan(done), poll);
      done += res.N;
      if (res.Err) return {done, res.Err};
      continue;
    }
    IoResult res = ReadSome(std::span<uint8_t>(buf_.get(), size_), poll);
    w_ = res.N;
    // Bytes that arrive together with an error are delivered first; only an error without bytes
    // ends the read.
    if (res.Err && res.N == 0) return {done, res.Err};
  }
  return {done, {}};
}

IoResult BufReader::Discard(uint64_t n) {
  uint64_t done = 0;
  while (done < n) {
    if (r_ < w_) {
      const size_t k = static_cast<size_t>(std::min<uint64_t>(w_ - r_, n - done));
      r_ += k;
      done += k;
      continue;
    }
    r_ = w_ = 0;
    IoResult res = ReadSome(std::span<uint8_t>(buf_.get(), size_), false);
    w_ = res.N;
    if (res.Err && res.N == 0) return {static_cast<size_t>(done), res.Err};
  }
  return {static_cast<size_t>(done), {}};
}

// Polls only if the caller asks, the connection supports it and the gate is open; otherwise, or
// when the spin yields nothing, it blocks in Read.
IoResult BufReader::ReadSome(std::span<uint8_t> dst, bool poll) {
  if (!poll || !conn_.ReadsWithoutWaiting()) return conn_.Read(dst);
  const auto start = clock_();
  if (gate_.Open(start)) {
    std::optional<IoResult> got;
    const SpinResult spun = SpinUntil(
        [&] {
          got = conn_.TryRead(dst);
          return got.has_value() || !conn_.ReadsWithoutWaiting();
        },
        spinBudget, clock_);
    gate_.Spun(spun, start);
    if (got.has_value()) return *got;
  }
  IoResult res = conn_.Read(dst);
  // The time runs from before the spin, so the gate is told the whole wait and not just the
  // blocking part.
  gate_.Record(clock_() - start);
  return res;
}

}  // namespace ovpolicy::skeinet
