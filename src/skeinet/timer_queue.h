// One thread that runs timed callbacks in deadline order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "skeinet/chan.h"

namespace ovpolicy::skeinet {

/// Runs each scheduled callback on its own thread once its time has come, unless it was
/// cancelled first. Callbacks run one after another. An idle thread looks at its table once
/// per `idleTick`, so scheduling a callback due later than that wakes nobody (most such
/// callbacks, open and close timers, are cancelled long before they are due).
class TimerQueue {
 public:
  /// A scheduled callback's handle; 0 means none.
  using Id = uint64_t;

  /// How long an idle thread sleeps before it looks at its table again.
  static constexpr std::chrono::milliseconds idleTick{1000};

  TimerQueue();
  /// Stops the thread (pending callbacks are dropped) and joins it.
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  /// Runs `fn` at `when`; returns its handle.
  Id Schedule(Clock::time_point when, std::function<void()> fn);
  /// Drops the callback `id` unless it has started; reports whether it was dropped.
  bool Cancel(Id id);
  /// Stops the thread and joins it; callbacks pending are dropped. Must not run on the thread.
  void Stop();

 private:
  void Run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::pair<Clock::time_point, Id>, std::function<void()>> byTime_;
  std::map<Id, Clock::time_point> byId_;
  Id next_ = 1;
  // When the thread next looks at the table; the epoch's start while it is awake (it then
  // looks before it sleeps again, so nobody needs to wake it).
  Clock::time_point wakeAt_{};
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace ovpolicy::skeinet
