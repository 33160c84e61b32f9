// A muxer for broker tests: it records what the broker asks of it, lets knocked streams through
// its listeners, and dials a loopback port or hands out one end of a socket pair.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "plugrine/grpc_broker_muxer.h"
#include "sync/mutex.h"

// Thread-safety: every operation may come from any thread.
namespace ovpolicy::plugrine::brokertest {

/// A GRPCMuxer that writes one line per call to `events`.
class FakeMuxer final : public GRPCMuxer {
 public:
  /// `events` gets lines such as "mux listener 5" and "mux accept-knock 5 -> ok".
  explicit FakeMuxer(std::function<void(const std::string&)> events);

  std::optional<errors::Error> AcceptKnock(std::uint32_t id) override;
  std::optional<errors::Error> Close() override;
  errors::Result<std::shared_ptr<NetConn>> Dial() override;
  bool Enabled() override { return true; }
  std::shared_ptr<NetListener> Listener(std::uint32_t id, std::shared_ptr<Signal> done) override;

  /// Dial connects to 127.0.0.1:`port` (0: one end of a fresh socket pair, the other kept).
  void DialPort(int port);
  /// Dial fails with `text` (empty: it succeeds).
  void DialError(std::string text);
  /// Queues `conn` as the next stream the plugin opens, for a listener's Accept.
  void Incoming(std::shared_ptr<NetConn> conn);

 private:
  class BlockedListener;
  std::function<void(const std::string&)> events_;
  sync::Mutex mu_;
  std::map<std::uint32_t, std::shared_ptr<BlockedListener>> listeners_ OV_GUARDED_BY(mu_);
  int dialPort_ OV_GUARDED_BY(mu_) = 0;
  std::string dialError_ OV_GUARDED_BY(mu_);
  std::vector<std::shared_ptr<NetConn>> kept_ OV_GUARDED_BY(mu_);  // the far ends of socket pairs
  struct Queue;
  std::shared_ptr<Queue> incoming_;
};

}  // namespace ovpolicy::plugrine::brokertest
