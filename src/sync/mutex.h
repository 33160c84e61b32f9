// A mutex the thread-safety analysis knows (std::mutex carries no annotation), its scoped lock,
// and waits on a condition variable under that lock; a shared mutex with its reader and
// writer locks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <utility>

#include "sync/thread_annotations.h"

namespace ovpolicy::sync {

/// A non-recursive mutex; members it guards say so with OV_GUARDED_BY.
/// Thread-safety: safe from any thread.
class OV_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() OV_ACQUIRE() { mu_.lock(); }
  void Unlock() OV_RELEASE() { mu_.unlock(); }
  /// Takes the mutex if no other thread holds it; true if it did.
  bool TryLock() OV_TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  friend class MutexLock;
  std::mutex mu_;
};

/// Holds a Mutex from construction to destruction, with Unlock/Lock for a stretch without it,
/// and waits on a std::condition_variable, which give the mutex up while they wait.
/// Thread-safety: one thread at a time (the one that took the lock).
class OV_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) OV_ACQUIRE(mu) : lock_(mu.mu_) {}
  ~MutexLock() OV_RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  /// Gives the mutex up before the end of the scope; Lock takes it again.
  void Unlock() OV_RELEASE() { lock_.unlock(); }
  void Lock() OV_ACQUIRE() { lock_.lock(); }

  /// Waits for a notification (or a spurious wake-up): callers loop on their condition.
  void Wait(std::condition_variable& cv) { cv.wait(lock_); }
  /// Waits for a notification or for `stop` to be requested; false once it has been.
  bool Wait(std::condition_variable_any& cv, const std::stop_token& stop) {
    bool woken = false;  // the first look is before the wait, the second after it
    cv.wait(lock_, stop, [&woken] { return std::exchange(woken, true); });
    return !stop.stop_requested();
  }
  /// Waits for a notification or the deadline; false once the deadline has passed.
  template <class Clock, class Duration>
  bool WaitUntil(std::condition_variable& cv,
                 const std::chrono::time_point<Clock, Duration>& deadline) {
    return cv.wait_until(lock_, deadline) == std::cv_status::no_timeout;
  }
  /// Waits for a notification or for the timeout to pass; false once it has.
  template <class Rep, class Period>
  bool WaitFor(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& timeout) {
    return cv.wait_for(lock_, timeout) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

/// A mutex many readers may hold at once, or one writer alone.
/// Thread-safety: safe from any thread.
class OV_CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() OV_ACQUIRE() { mu_.lock(); }
  void Unlock() OV_RELEASE() { mu_.unlock(); }
  void LockShared() OV_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void UnlockShared() OV_RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

/// Holds a SharedMutex alone from construction to destruction.
/// Thread-safety: one thread at a time (the one that took the lock).
class OV_SCOPED_CAPABILITY WriterMutexLock {
 public:
  explicit WriterMutexLock(SharedMutex& mu) OV_ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~WriterMutexLock() OV_RELEASE() { mu_.Unlock(); }
  WriterMutexLock(const WriterMutexLock&) = delete;
  WriterMutexLock& operator=(const WriterMutexLock&) = delete;

 private:
  SharedMutex& mu_;
};

/// Holds a SharedMutex shared, beside other readers, from construction to destruction.
/// Thread-safety: one thread at a time (the one that took the lock).
class OV_SCOPED_CAPABILITY ReaderMutexLock {
 public:
  explicit ReaderMutexLock(SharedMutex& mu) OV_ACQUIRE_SHARED(mu) : mu_(mu) { mu_.LockShared(); }
  ~ReaderMutexLock() OV_RELEASE() { mu_.UnlockShared(); }
  ReaderMutexLock(const ReaderMutexLock&) = delete;
  ReaderMutexLock& operator=(const ReaderMutexLock&) = delete;

 private:
  SharedMutex& mu_;
};

}  // namespace ovpolicy::sync
