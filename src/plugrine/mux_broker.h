// The broker of the legacy protocol: further host/plugin connections as streams of the plugin
// connection's multiplexer session, each opened with a 4-byte little-endian service id.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>

#include "errors/error.h"
#include "plugrine/timer_service.h"
#include "skeinet/session.h"
#include "skeinet/stream.h"
#include "sync/mutex.h"

// Thread-safety: every operation may come from any thread; `Run` runs on one thread of its own.
namespace ovpolicy::plugrine {

/// Files the streams the plugin opens by service id and hands them to `Accept`; dials streams
/// the plugin accepts.
class MuxBroker {
 public:
  using StreamPtr = std::shared_ptr<skeinet::Stream>;

  /// Brokers over `session`; unclaimed streams and waiting accepts expire after `expiry`.
  explicit MuxBroker(std::shared_ptr<skeinet::Session> session,
                     std::chrono::steady_clock::duration expiry = std::chrono::seconds(5),
                     std::shared_ptr<TimerService> timers = TimerService::Shared());

  /// Returns the next service id (the first is 1).
  std::uint32_t NextId();
  /// Waits for the plugin's stream for `id` and acknowledges it.
  errors::Result<StreamPtr> Accept(std::uint32_t id);
  /// Opens a stream for `id` and waits for the plugin's acknowledgement.
  errors::Result<StreamPtr> Dial(std::uint32_t id);
  /// Files incoming streams until the session ends.
  void Run();
  /// Closes the session.
  std::optional<errors::Error> Close();

 private:
  struct MuxBrokerPending {
    sync::Mutex Mu;
    std::condition_variable Cv;
    StreamPtr Ch OV_GUARDED_BY(Mu);          // the one slot
    bool Claimed OV_GUARDED_BY(Mu) = false;  // the claim signal
    TimerService::TimerId Timer OV_GUARDED_BY(Mu) = 0;
  };
  // The table, shared with the expiry callbacks so that they may outlive the broker.
  struct Table {
    sync::Mutex Mu;
    std::map<std::uint32_t, std::shared_ptr<MuxBrokerPending>> Streams OV_GUARDED_BY(Mu);
    void RemoveIf(std::uint32_t id, const std::shared_ptr<MuxBrokerPending>& e);
  };
  std::shared_ptr<MuxBrokerPending> Entry(std::uint32_t id);
  static void Expire(const std::weak_ptr<Table>& table, std::uint32_t id,
                     const std::weak_ptr<MuxBrokerPending>& weak);

  std::atomic<std::uint32_t> nextId_{0};
  std::shared_ptr<skeinet::Session> session_;
  std::chrono::steady_clock::duration expiry_;
  std::shared_ptr<TimerService> timers_;
  std::shared_ptr<Table> table_ = std::make_shared<Table>();
};

}  // namespace ovpolicy::plugrine
