// What the broker needs of a connection multiplexer: byte connections, listeners that hand them
// out, and the muxer interface of the multiplexed mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "errors/error.h"
#include "plugrine/grpc_broker_signal.h"
#include "plugrine/runner/runner.h"

// Thread-safety: a NetConn may be read by one thread and written by another at once; Close may
// come from any thread and wakes both. A NetListener's Accept and Close may come from any thread.
namespace ovpolicy::plugrine {

/// The text of the error a listener's Accept gives once the listener has ended.
inline constexpr std::string_view kEOF = "EOF";

/// Reports whether `err` is the end-of-stream error.
inline bool IsEOF(const errors::Error& err) { return err.Message() == kEOF; }

/// A connected byte stream: a socket, or one stream of a multiplexer session.
class NetConn {
 public:
  virtual ~NetConn() = default;
  /// Reads up to `n` bytes into `buf`: the number read, 0 at the end of the stream.
  virtual errors::Result<std::size_t> Read(char* buf, std::size_t n) = 0;
  /// Writes all of `data`.
  virtual std::optional<errors::Error> Write(std::string_view data) = 0;
  /// Ends the connection; a Read or Write waiting in another thread returns.
  virtual void Close() = 0;
};

/// A source of incoming connections.
class NetListener {
 public:
  virtual ~NetListener() = default;
  /// Waits for the next connection; the error `kEOF` once the listener has ended.
  virtual errors::Result<std::shared_ptr<NetConn>> Accept() = 0;
  /// The listener's address.
  virtual runner::NetAddr Addr() = 0;
  /// Ends the listener; a waiting Accept returns.
  virtual std::optional<errors::Error> Close() = 0;
};

/// The client muxer the broker holds in multiplexed mode.
class GRPCMuxer {
 public:
  virtual ~GRPCMuxer() = default;
  /// Lets the next incoming stream through the listener filed under `id`.
  virtual std::optional<errors::Error> AcceptKnock(std::uint32_t id) = 0;
  /// Ends the muxer's session.
  virtual std::optional<errors::Error> Close() = 0;
  /// Opens a new stream to the plugin.
  virtual errors::Result<std::shared_ptr<NetConn>> Dial() = 0;
  /// Reports whether multiplexing is on (a muxer that exists says true).
  virtual bool Enabled() = 0;
  /// Files and returns a listener for `id` whose Accept waits for a knock; it ends when `done`
  /// fires. A later call for the same id replaces the earlier listener.
  virtual std::shared_ptr<NetListener> Listener(std::uint32_t id, std::shared_ptr<Signal> done) = 0;
};

}  // namespace ovpolicy::plugrine
