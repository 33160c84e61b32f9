// The connection a session runs over, network addresses, and a connection over a socket.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "skeinet/error.h"
#include "skeinet/spin.h"

// Thread-safety: addresses are immutable; a Conn takes one reading and one writing thread at once
// (a session's loops); a BufReader belongs to its reading thread.
namespace ovpolicy::skeinet {

/// A network address: the network's name and the address text.
class Addr {
 public:
  virtual ~Addr() = default;
  /// Returns the network's name.
  virtual std::string Network() const = 0;
  /// Returns the address as text.
  virtual std::string String() const = 0;
};

/// The address of a connection that offers none: network "skeinet", text "skeinet:ADDR".
class SkeinetAddr final : public Addr {
 public:
  /// Makes the address "skeinet:`addr`".
  explicit SkeinetAddr(std::string addr) : Addr(std::move(addr)) {}
  std::string Network() const override { return "skeinet"; }
  std::string String() const override { return "skeinet:" + Addr; }
  std::string Addr;
};

/// A reliable, ordered byte connection.
class Conn {
 public:
  virtual ~Conn() = default;
  /// Reads at least one byte into `buf`; at the end of the connection returns 0 and `ErrEOF`.
  virtual IoResult Read(std::span<uint8_t> buf) = 0;
  /// Writes all of `data` (fewer bytes only with an error).
  virtual IoResult Write(std::span<const uint8_t> data) = 0;
  /// Closes the connection; a blocked `Read` or `Write` then returns.
  virtual Error Close() = 0;
  /// Writes what the connection takes at once of `a` then `b`, never waiting; returns the
  /// count written (0 when it would wait, fails, or cannot write without waiting at all).
  virtual size_t TryWrite(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    (void)a;
    (void)b;
    return 0;
  }
  /// Reads what has arrived into `buf` without waiting (as `Read`, end and errors included);
  /// none when nothing has arrived or the connection cannot read without waiting.
  virtual std::optional<IoResult> TryRead(std::span<uint8_t> buf) {
    (void)buf;
    return std::nullopt;
  }
  /// Reports whether `TryRead` can return bytes at all.
  virtual bool ReadsWithoutWaiting() const { return false; }
};

/// A connection that knows its addresses.
class HasAddr {
 public:
  virtual ~HasAddr() = default;
  /// Returns the local address.
  virtual std::shared_ptr<const Addr> LocalAddr() const = 0;
  /// Returns the remote address.
  virtual std::shared_ptr<const Addr> RemoteAddr() const = 0;
};

/// A connection over a stream socket descriptor, which it owns. `Close` shuts the socket down
/// (waking blocked reads and writes); the descriptor is released when the object goes.
class FdConn final : public Conn {
 public:
  /// Takes ownership of `fd`.
  explicit FdConn(int fd) : fd_(fd) {}
  ~FdConn() override;
  FdConn(const FdConn&) = delete;
  FdConn& operator=(const FdConn&) = delete;

  IoResult Read(std::span<uint8_t> buf) override;
  IoResult Write(std::span<const uint8_t> data) override;
  Error Close() override;
  size_t TryWrite(std::span<const uint8_t> a, std::span<const uint8_t> b) override;
  std::optional<IoResult> TryRead(std::span<uint8_t> buf) override;
  bool ReadsWithoutWaiting() const override { return !notSocket_.load(std::memory_order_relaxed); }
  /// Returns the descriptor.
  int Fd() const { return fd_; }

 private:
  IoResult ReadFailed(int err) const;

  int fd_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> notSocket_{false};  // reads that never wait need a socket
};

/// A connection over an IP socket, which also reports its addresses as "host:port".
class AddrFdConn final : public Conn, public HasAddr {
 public:
  /// Takes ownership of `fd`.
  explicit AddrFdConn(int fd);
  IoResult Read(std::span<uint8_t> buf) override { return conn_.Read(buf); }
  IoResult Write(std::span<const uint8_t> data) override { return conn_.Write(data); }
  Error Close() override { return conn_.Close(); }
  size_t TryWrite(std::span<const uint8_t> a, std::span<const uint8_t> b) override {
    return conn_.TryWrite(a, b);
  }
  std::optional<IoResult> TryRead(std::span<uint8_t> buf) override { return conn_.TryRead(buf); }
  bool ReadsWithoutWaiting() const override { return conn_.ReadsWithoutWaiting(); }
  std::shared_ptr<const Addr> LocalAddr() const override { return local_; }
  std::shared_ptr<const Addr> RemoteAddr() const override { return remote_; }

 private:
  FdConn conn_;
  std::shared_ptr<const Addr> local_;
  std::shared_ptr<const Addr> remote_;
};

/// Reads a connection through a fixed buffer. A read asked to poll first polls the connection
/// for up to `spinBudget` when the buffer runs dry, provided the last such wait was short.
class BufReader {
 public:
  /// Reads `conn` through a buffer of `size` bytes; `clock` times its waits.
  BufReader(Conn& conn, size_t size, SpinNow clock = &SteadyNow);
  /// Reads exactly `dst.size()` bytes. Returns the count read; fewer only with an error
  /// (`ErrEOF` when the connection ended first). With `poll`, polls before it blocks.
  IoResult ReadFull(std::span<uint8_t> dst, bool poll = false);
  /// Reads and drops `n` bytes.
  IoResult Discard(uint64_t n);

 private:
  IoResult ReadSome(std::span<uint8_t> dst, bool poll);

  Conn& conn_;
  SpinNow clock_;
  SpinGate gate_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t size_;
  size_t r_ = 0;
  size_t w_ = 0;
};

}  // namespace ovpolicy::skeinet
