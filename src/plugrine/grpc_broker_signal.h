// A signal that fires at most once, which any number of threads can wait on or watch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <vector>
#include "sync/mutex.h"

// Thread-safety: every operation may come from any thread.
namespace ovpolicy::plugrine {

/// A one-shot signal: fired once, it stays fired.
class Signal {
 public:
  /// Fires the signal and runs its watchers; true only for the call that fired it.
  bool Fire() {
    std::vector<std::function<void()>> watchers;
    {
      sync::MutexLock lock(mu_);
      if (fired_) return false;
      fired_ = true;
      watchers.swap(watchers_);
      // Under the lock: a waiter may destroy the signal as soon as it sees it fired.
      cv_.notify_all();
    }
    for (auto& w : watchers) w();
    return true;
  }
  /// Reports whether the signal has fired.
  bool Fired() const {
    sync::MutexLock lock(mu_);
    return fired_;
  }
  /// Waits until the signal fires.
  void Wait() const {
    sync::MutexLock lock(mu_);
    while (!fired_) lock.Wait(cv_);
  }
  /// Waits at most `d` for the signal; reports whether it fired.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) const {
    sync::MutexLock lock(mu_);
    const auto giveUp = std::chrono::steady_clock::now() + d;
    while (!fired_ && lock.WaitUntil(cv_, giveUp)) {}
    return fired_;
  }
  /// Runs `fn` when the signal fires, or at once when it has fired. `fn` must not block.
  void OnFire(std::function<void()> fn) {
    {
      sync::MutexLock lock(mu_);
      if (!fired_) {
        watchers_.push_back(std::move(fn));
        return;
      }
    }
    fn();
  }

 private:
  mutable sync::Mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ OV_GUARDED_BY(mu_) = false;
  std::vector<std::function<void()>> watchers_ OV_GUARDED_BY(mu_);
};

}  // namespace ovpolicy::plugrine
