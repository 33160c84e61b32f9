// Test helpers: a raw-frame peer on the far end of a socketpair, and a logger that keeps lines.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "errors/fatal.h"
#include "skeinet/config.h"
#include "skeinet/conn.h"
#include "skeinet/header.h"
#include "skeinet/logger.h"
#include "sync/mutex.h"

// Thread-safety: a RawPeer belongs to the test's thread; a CaptureLogger is safe from any thread.
namespace ovpolicy::skeinet::testing {

/// How long a test waits for something that must happen: long enough for a loaded machine,
/// so only a fault reaches it. Waits for something that must not happen pass their own.
inline constexpr std::chrono::milliseconds kEventWait{20000};

/// Keeps every logged line.
class CaptureLogger final : public FormattingLogger {
 public:
  /// Returns the lines so far.
  std::vector<std::string> Lines() OV_EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    return lines_;
  }

 protected:
  void Line(std::string_view text) OV_EXCLUDES(mu_) override {
    sync::MutexLock lock(mu_);
    lines_.emplace_back(text);
  }

 private:
  sync::Mutex mu_;
  std::vector<std::string> lines_ OV_GUARDED_BY(mu_);
};

/// Returns the 12 bytes of a header.
inline std::vector<uint8_t> Frame(uint8_t type, uint16_t flags, uint32_t id, uint32_t length) {
  Header h;
  h.Encode(type, flags, id, length);
  return {h.Bytes().begin(), h.Bytes().end()};
}

/// The far end of a socketpair, driven by hand-built frame bytes.
class RawPeer {
 public:
  /// Makes the pair; `TakeConn` hands our side to a session.
  RawPeer() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      errors::Fatal("test peer: socketpair failed");
    }
    ours_ = fds[0];
    fd_ = fds[1];
  }
  ~RawPeer() {
    if (fd_ >= 0) ::close(fd_);
    if (ours_ >= 0) ::close(ours_);
  }
  /// Returns our side as a connection.
  std::unique_ptr<Conn> TakeConn() {
    int fd = ours_;
    ours_ = -1;
    return std::make_unique<FdConn>(fd);
  }
  /// Writes `bytes`.
  void Send(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  /// Writes a Data frame for `id` with `n` bytes of 'a'.
  void SendData(uint32_t id, uint32_t n, uint16_t flags = 0) {
    std::vector<uint8_t> f = Frame(typeData, flags, id, n);
    f.resize(f.size() + n, 'a');
    Send(f);
  }
  /// Reads exactly `n` bytes within `timeout`; fewer when the time passes or the end comes.
  std::vector<uint8_t> Read(size_t n, std::chrono::milliseconds timeout = kEventWait) {
    std::vector<uint8_t> out;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (out.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      uint8_t buf[65536];
      const size_t want = std::min(sizeof buf, n - out.size());
      const ssize_t got = ::read(fd_, buf, want);
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }
  /// Reads one header.
  Header ReadHeader(std::chrono::milliseconds timeout = kEventWait) {
    std::vector<uint8_t> b = Read(headerSize, timeout);
    if (b.size() != headerSize) return Header::FromBytes(std::array<uint8_t, 12>{0xee});
    return Header::FromBytes(std::span<const uint8_t, headerSize>(b.data(), headerSize));
  }
  /// Reports whether our side closed the connection (end of file) within `timeout`.
  bool SeesEOF(std::chrono::milliseconds timeout = kEventWait) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      uint8_t buf[4096];
      const ssize_t got = ::read(fd_, buf, sizeof buf);
      if (got <= 0) return true;
    }
  }
  /// Closes the peer's end.
  void Close() {
    ::close(fd_);
    fd_ = -1;
  }
  /// Returns the peer's descriptor.
  int Fd() const { return fd_; }

 private:
  int ours_ = -1;
  int fd_ = -1;
};

/// Returns a configuration that logs into `logger`, with keep-alive off unless asked for.
inline std::shared_ptr<Config> TestConfig(std::shared_ptr<Logger> logger) {
  auto c = std::make_shared<Config>();
  c->Logger = std::move(logger);
  c->EnableKeepAlive = false;
  return c;
}

}  // namespace ovpolicy::skeinet::testing
