// A mutex for short stretches that is mostly free: one atomic operation each way while nobody
// else wants it, and its scoped lock.
#pragma once

#include <atomic>
#include <condition_variable>

#include "sync/thread_annotations.h"

namespace ovpolicy::sync {

/// A non-recursive mutex whose taking and giving back cost one atomic operation each while no
/// other thread wants it; a thread that finds it held sleeps on its word until it is given
/// back. Giving it back touches nothing of it after the word is cleared but the wake-up by its
/// address, so the thread that takes it next may end its life.
/// Thread-safety: safe from any thread.
class OV_CAPABILITY("mutex") LightMutex {
 public:
  LightMutex() = default;
  LightMutex(const LightMutex&) = delete;
  LightMutex& operator=(const LightMutex&) = delete;

  /// Takes the lock, sleeping while another thread holds it.
  void lock() OV_ACQUIRE() {
    int free = kFree;
    if (state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire)) return;
    LockContended();
  }
  /// Gives the lock back, waking one sleeper when there may be any.
  void unlock() OV_RELEASE() {
    if (state_.exchange(kFree, std::memory_order_release) == kContended) state_.notify_one();
  }

 private:
  static constexpr int kFree = 0;
  static constexpr int kHeld = 1;       // held, nobody sleeps on it
  static constexpr int kContended = 2;  // held, a thread may sleep on it

  // Marks the lock contended and sleeps until it is free, then takes it as contended: the
  // thread cannot tell whether others still sleep, so the one that gives it back wakes one.
  void LockContended() {
    while (state_.exchange(kContended, std::memory_order_acquire) != kFree) {
      state_.wait(kContended, std::memory_order_relaxed);
    }
  }

  std::atomic<int> state_{kFree};
};

/// Holds a LightMutex from construction to destruction, with Unlock/Lock for a stretch without
/// it, and waits on a condition variable, which gives the lock up while it waits.
/// Thread-safety: one thread at a time (the one that took the lock).
class OV_SCOPED_CAPABILITY LightMutexLock {
 public:
  // The bodies are not analysed: the analysis follows the hold, not the flag that says
  // whether it holds the lock just now.
  explicit LightMutexLock(LightMutex& mu) OV_ACQUIRE(mu) OV_NO_THREAD_SAFETY_ANALYSIS : mu_(mu) {
    mu_.lock();
  }
  ~LightMutexLock() OV_RELEASE() OV_NO_THREAD_SAFETY_ANALYSIS {
    if (held_) mu_.unlock();
  }
  LightMutexLock(const LightMutexLock&) = delete;
  LightMutexLock& operator=(const LightMutexLock&) = delete;

  /// Gives the lock up before the end of the scope; Lock takes it again.
  void Unlock() OV_RELEASE() OV_NO_THREAD_SAFETY_ANALYSIS {
    mu_.unlock();
    held_ = false;
  }
  void Lock() OV_ACQUIRE() OV_NO_THREAD_SAFETY_ANALYSIS {
    mu_.lock();
    held_ = true;
  }

  /// Waits for a notification (or a spurious wake-up): callers loop on their condition.
  void Wait(std::condition_variable_any& cv) { cv.wait(mu_); }

 private:
  LightMutex& mu_;
  bool held_ = true;
};

}  // namespace ovpolicy::sync
