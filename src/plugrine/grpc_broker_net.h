// Loopback sockets for the broker: the listener in the plugin port range, connections over
// socket descriptors, and the splice that joins a socket to another byte connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "errors/error.h"
#include "plugrine/grpc_broker_muxer.h"

// Thread-safety: as NetConn and NetListener promise; a Splice is driven by its owner.
namespace ovpolicy::plugrine {

/// A connection over a connected socket descriptor, which it owns.
class FdConn final : public NetConn {
 public:
  /// Takes ownership of `fd`.
  explicit FdConn(int fd) : fd_(fd) {}
  ~FdConn() override;
  errors::Result<std::size_t> Read(char* buf, std::size_t n) override;
  std::optional<errors::Error> Write(std::string_view data) override;
  void Close() override;

 private:
  int fd_;
};

/// A TCP listener on a socket descriptor, which it owns.
class TCPListener final : public NetListener {
 public:
  /// Takes ownership of the listening socket `fd` bound to `addr`.
  TCPListener(int fd, runner::NetAddr addr) : fd_(fd), addr_(std::move(addr)) {}
  ~TCPListener() override;
  errors::Result<std::shared_ptr<NetConn>> Accept() override;
  runner::NetAddr Addr() override { return addr_; }
  std::optional<errors::Error> Close() override;
  /// The listening port.
  int Port() const;

 private:
  int fd_;
  runner::NetAddr addr_;
  std::atomic<bool> closed_{false};
};

/// Reads the text of the port variable `name`: a signed 32-bit decimal, empty for 0; an error
/// reads "couldn't get value from NAME: parsing \"TEXT\": invalid syntax" (or "value out of
/// range").
errors::Result<std::int64_t> ParsePortVariable(std::string_view name, std::string_view text);

/// Listens on loopback TCP at the first port of PLUGIN_MIN_PORT..PLUGIN_MAX_PORT that opens
/// (both unset: a port the system picks).
errors::Result<std::shared_ptr<TCPListener>> ServerListenerTcp();

/// Listens on loopback TCP at `port` (0: one the system picks).
errors::Result<std::shared_ptr<TCPListener>> ListenLoopback(int port);

/// Connects to 127.0.0.1:`port`.
errors::Result<std::shared_ptr<FdConn>> DialLoopback(int port);

/// Copies bytes both ways between two connections on two threads until either ends, then ends
/// both. Stop ends them early; the destructor stops and joins.
class Splice {
 public:
  /// Starts copying between `a` and `b`.
  Splice(std::shared_ptr<NetConn> a, std::shared_ptr<NetConn> b);
  ~Splice();
  Splice(const Splice&) = delete;
  Splice& operator=(const Splice&) = delete;
  /// Ends both connections; the copies then stop.
  void Stop();
  /// Reports whether both copies have ended.
  bool Done() const { return ended_.load() == 2; }

 private:
  void Copy(NetConn& from, NetConn& to);

  std::shared_ptr<NetConn> a_, b_;
  std::atomic<int> ended_{0};
  std::thread ab_, ba_;
};

}  // namespace ovpolicy::plugrine
