// A signal that fires at most once, which any number of threads can wait on or watch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// Thread-safety: every operation may come from any thread.
namespace ovpolicy::plugrine {

/// A one-shot signal: fired once, it stays fired.
class Signal {
 public:
  /// Fires the signal and runs its watchers; true only for the call that fired it.
  bool Fire() {
    std::vector<std::function<void()>> watchers;
    {
      std::lock_guard<std::mutex> lock(mu_);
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
    std::lock_guard<std::mutex> lock(mu_);
    return fired_;
  }
  /// Waits until the signal fires.
  void Wait() const {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return fired_; });
  }
  /// Waits at most `d` for the signal; reports whether it fired.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, d, [&] { return fired_; });
  }
  /// Runs `fn` when the signal fires, or at once when it has fired. `fn` must not block.
  void OnFire(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!fired_) {
        watchers_.push_back(std::move(fn));
        return;
      }
    }
    fn();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
  std::vector<std::function<void()>> watchers_;
};

}  // namespace ovpolicy::plugrine
