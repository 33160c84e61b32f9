// One thread and one heap of deadlines for every short expiry of the plugin host: a timer costs a
// heap entry, never a thread, however many a plugin makes us start.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>
#include "sync/mutex.h"

// Thread-safety: every operation may come from any thread, callbacks included. Callbacks run on
// the service's own thread, one at a time, without the service's lock held; keep them short.
namespace ovpolicy::plugrine {

/// Runs callbacks at their deadlines on one thread.
class TimerService {
 public:
  using Clock = std::chrono::steady_clock;
  /// A scheduled timer's handle; 0 is never used.
  using TimerId = std::uint64_t;

  /// Whose time a service keeps.
  enum class Time {
    Steady,  // the steady clock's
    Manual,  // a clock that only Advance moves, starting at the steady clock's reading (tests)
  };

  /// Starts the service's thread.
  explicit TimerService(Time time = Time::Steady);
  /// Drops the timers still waiting and joins the thread (a running callback finishes first).
  ~TimerService();
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;

  /// Runs `fn` once `delay` has passed; returns the timer's handle.
  TimerId After(Clock::duration delay, std::function<void()> fn);
  /// Runs `fn` at `deadline` (at once when it has passed); returns the timer's handle.
  TimerId At(Clock::time_point deadline, std::function<void()> fn);
  /// Removes a timer that has not run yet; false when it ran, runs or never existed.
  bool Cancel(TimerId id);
  /// The number of timers waiting to run.
  std::size_t Pending();
  /// The service's time: the steady clock's, or the manual clock's.
  Clock::time_point Now();
  /// Moves the manual clock on by `by` and returns once every timer due by then has run (on
  /// the service's thread, in deadline order). Fatal on a service with steady time.
  void Advance(Clock::duration by);

  /// The process's shared service: made on first use, ended when its last holder lets go, so no
  /// timer thread outlives the plugin connections that use it.
  static std::shared_ptr<TimerService> Shared();

 private:
  struct Entry {
    Clock::time_point Deadline;
    TimerId Id;
    bool operator>(const Entry& o) const {
      return Deadline != o.Deadline ? Deadline > o.Deadline : Id > o.Id;
    }
  };
  void Loop();
  Clock::time_point NowLocked() const OV_REQUIRES(mu_) {
    return manual_ ? manualNow_ : Clock::now();
  }

  const bool manual_;
  sync::Mutex mu_;
  std::condition_variable cv_;
  std::condition_variable caughtUpCv_;
  Clock::time_point manualNow_ OV_GUARDED_BY(mu_);
  bool caughtUp_ OV_GUARDED_BY(mu_) = true;  // manual time: nothing due is left to run
  bool stop_ OV_GUARDED_BY(mu_) = false;
  TimerId next_ OV_GUARDED_BY(mu_) = 0;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap_ OV_GUARDED_BY(mu_);
  std::unordered_map<TimerId, std::function<void()>> fns_
      OV_GUARDED_BY(mu_);  // cancelled timers are absent
  std::thread thread_;
};

}  // namespace ovpolicy::plugrine
