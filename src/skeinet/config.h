// The session's configuration, its defaults and its checks.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "skeinet/error.h"
#include "skeinet/logger.h"
#include "vyrlog/output.h"

// Thread-safety: a Config is a plain value; a session reads its own copy.
namespace ovpolicy::skeinet {

/// How a session behaves. A session keeps the record it was given.
struct Config {
  using Duration = std::chrono::nanoseconds;

  /// Incoming streams not yet accepted, and local streams that may wait for their ACK at once.
  int AcceptBacklog = 256;
  /// Run the keep-alive task.
  bool EnableKeepAlive = true;
  /// Pause before each keep-alive ping.
  Duration KeepAliveInterval = std::chrono::seconds(30);
  /// Bound on queueing a frame and, where the caller waits, on its being written; also how
  /// long `Ping` waits for its reply.
  Duration ConnectionWriteTimeout = std::chrono::seconds(10);
  /// The receive window each stream keeps open towards its peer.
  uint32_t MaxStreamWindowSize = 262144;
  /// How long an opened stream may wait for its ACK before the session closes (0 or less: no
  /// limit).
  Duration StreamOpenTimeout = std::chrono::seconds(75);
  /// How long a stream closed here waits for the peer's FIN before it is reset (0 or less:
  /// forever).
  Duration StreamCloseTimeout = std::chrono::seconds(300);
  /// Where a plain line logger writes when `Logger` is unset.
  std::shared_ptr<vyrlog::Output> LogOutput;
  /// The logger to use.
  std::shared_ptr<skeinet::Logger> Logger;

  /// Returns a copy of the whole record.
  Config Clone() const { return *this; }
};

/// Returns a new configuration with the defaults; its log output is standard error.
std::shared_ptr<Config> DefaultConfig();

/// Returns no error when `config` is usable, else the first problem found.
Error VerifyConfig(const Config& config);

}  // namespace ovpolicy::skeinet
