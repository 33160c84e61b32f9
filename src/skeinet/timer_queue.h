// One thread that runs timed callbacks in deadline order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "skeinet/chan.h"
#include "sync/mutex.h"

// Thread-safety: a TimerQueue is safe from any thread; its callbacks run on its one thread.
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

  /// Whose time a queue keeps.
  enum class Time {
    Steady,  // the steady clock's
    Manual,  // a clock that only Advance moves, starting at the steady clock's reading (tests)
  };

  explicit TimerQueue(Time time = Time::Steady);
  /// Stops the thread (pending callbacks are dropped) and joins it.
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  /// Runs `fn` at `when`; returns its handle.
  Id Schedule(Clock::time_point when, std::function<void()> fn) OV_EXCLUDES(mu_);
  /// Drops the callback `id` unless it has started; reports whether it was dropped.
  bool Cancel(Id id) OV_EXCLUDES(mu_);
  /// Stops the thread and joins it; callbacks pending are dropped. Must not run on the thread.
  void Stop() OV_EXCLUDES(mu_);

  /// The queue's time: the steady clock's, or the manual clock's.
  Clock::time_point Now() OV_EXCLUDES(mu_);
  /// Manual time: moves the clock on by `by`, waking the thread at each time it sleeps until on
  /// the way, and returns once it sleeps again with nothing due. Fatal with steady time.
  void Advance(Clock::duration by) OV_EXCLUDES(mu_);
  /// Manual time: waits until the thread sleeps with nobody waking it, and returns the time it
  /// sleeps until. Fatal with steady time.
  Clock::time_point SleepingUntil() OV_EXCLUDES(mu_);

 private:
  void Run() OV_EXCLUDES(mu_);
  Clock::time_point NowLocked() const OV_REQUIRES(mu_) {
    return manual_ ? manualNow_ : Clock::now();
  }
  void WaitAsleep(sync::MutexLock& lock) OV_REQUIRES(mu_);

  const bool manual_;
  sync::Mutex mu_;
  Clock::time_point manualNow_ OV_GUARDED_BY(mu_);
  // manual time: the thread sleeps until wakeAt_ and nobody woke it
  bool asleep_ OV_GUARDED_BY(mu_) = false;
  std::condition_variable asleepCv_;
  std::condition_variable cv_;
  std::map<std::pair<Clock::time_point, Id>, std::function<void()>> byTime_ OV_GUARDED_BY(mu_);
  std::map<Id, Clock::time_point> byId_ OV_GUARDED_BY(mu_);
  Id next_ OV_GUARDED_BY(mu_) = 1;
  // When the thread next looks at the table; the epoch's start while it is awake (it then
  // looks before it sleeps again, so nobody needs to wake it).
  Clock::time_point wakeAt_ OV_GUARDED_BY(mu_){};
  bool stop_ OV_GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace ovpolicy::skeinet
