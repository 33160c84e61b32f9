// Small channel types: a bounded closable queue, a one-slot signal and a one-shot event.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "sync/mutex.h"

// Thread-safety: every channel here is safe from any thread.
namespace ovpolicy::skeinet {

using Clock = std::chrono::steady_clock;
/// A point in time to stop waiting at, or none to wait without limit.
using Deadline = std::optional<Clock::time_point>;

/// How a wait ended.
enum class WaitResult { Ok, Closed, Timeout, Stopped };

/// Waits on `cv` under `lock` for a wake-up (or a spurious one: callers loop on their
/// condition), until `deadline` when there is one; false once the deadline has passed.
inline bool WaitOnce(sync::MutexLock& lock, std::condition_variable& cv, const Deadline& deadline) {
  if (!deadline) {
    lock.Wait(cv);
    return true;
  }
  return lock.WaitUntil(cv, *deadline);
}

/// A bounded first-in first-out queue. Once closed, every push and pop fails at once, also
/// while items remain (they stay until `TakeAll`).
template <class T>
class Queue {
 public:
  /// Holds at most `capacity` items.
  explicit Queue(size_t capacity) : cap_(capacity) {}

  /// Waits for room, the close or the deadline, then adds `v` when there is room.
  WaitResult Push(T v, Deadline deadline) OV_EXCLUDES(mu_) {
    {
      sync::MutexLock lock(mu_);
      while (!PushReady()) {
        if (!WaitOnce(lock, notFull_, deadline) && !PushReady()) return WaitResult::Timeout;
      }
      if (closed_) return WaitResult::Closed;
      q_.push_back(std::move(v));
    }
    notEmpty_.notify_one();
    return WaitResult::Ok;
  }

  /// Adds `v` when there is room and the queue is open; never waits.
  bool TryPush(T v) OV_EXCLUDES(mu_) {
    {
      sync::MutexLock lock(mu_);
      if (closed_ || q_.size() >= cap_) return false;
      q_.push_back(std::move(v));
    }
    notEmpty_.notify_one();
    return true;
  }

  /// Waits for an item, the close, the deadline or a stop of `stop`.
  WaitResult Pop(T& out, Deadline deadline, std::stop_token stop = {}) OV_EXCLUDES(mu_) {
    // Registered before the lock is taken: for a token already stopped it runs at once, here.
    std::stop_callback wake(stop, [this] {
      sync::MutexLock l(mu_);
      notEmpty_.notify_all();
    });
    {
      sync::MutexLock lock(mu_);
      while (!PopReady(stop)) {
        if (!WaitOnce(lock, notEmpty_, deadline) && !PopReady(stop)) return WaitResult::Timeout;
      }
      if (closed_) return WaitResult::Closed;
      if (q_.empty()) return WaitResult::Stopped;
      out = std::move(q_.front());
      q_.pop_front();
    }
    notFull_.notify_one();
    return WaitResult::Ok;
  }

  /// Reports whether the queue holds no items.
  bool Empty() OV_EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    return q_.empty();
  }

  /// Removes the oldest item without waiting, also from a closed queue.
  bool TryPop() OV_EXCLUDES(mu_) {
    {
      sync::MutexLock lock(mu_);
      if (q_.empty()) return false;
      q_.pop_front();
    }
    notFull_.notify_one();
    return true;
  }

  /// Closes the queue and wakes every waiter.
  void Close() OV_EXCLUDES(mu_) {
    {
      sync::MutexLock lock(mu_);
      closed_ = true;
    }
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

  /// Removes and returns every item.
  std::vector<T> TakeAll() OV_EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    std::vector<T> all(std::make_move_iterator(q_.begin()), std::make_move_iterator(q_.end()));
    q_.clear();
    return all;
  }

 private:
  bool PushReady() const OV_REQUIRES(mu_) { return closed_ || q_.size() < cap_; }
  bool PopReady(const std::stop_token& stop) const OV_REQUIRES(mu_) {
    return closed_ || !q_.empty() || stop.stop_requested();
  }

  sync::Mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<T> q_ OV_GUARDED_BY(mu_);
  const size_t cap_;
  bool closed_ OV_GUARDED_BY(mu_) = false;
};

/// A one-slot signal: raising it when it is already raised changes nothing.
class Signal {
 public:
  /// Raises the signal without waiting.
  void Notify() OV_EXCLUDES(mu_) {
    {
      sync::MutexLock lock(mu_);
      set_ = true;
    }
    cv_.notify_one();
  }
  /// Waits for the signal and takes it; false when the deadline passed first.
  bool Wait(Deadline deadline) OV_EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    while (!set_) {
      if (!WaitOnce(lock, cv_, deadline) && !set_) return false;
    }
    set_ = false;
    return true;
  }
  /// Takes the signal when it is raised.
  bool TryTake() OV_EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    return std::exchange(set_, false);
  }

 private:
  sync::Mutex mu_;
  std::condition_variable cv_;
  bool set_ OV_GUARDED_BY(mu_) = false;
};

/// A signal that wakes every waiter and is never used up: a waiter notes `Count` before it
/// looks at what it waits for, then waits for the count to move past the noted value.
class Broadcast {
 public:
  /// Raises the signal: every waiter wakes, and waits that start from an older count end.
  void Notify() OV_EXCLUDES(mu_) {
    {
      sync::MutexLock lock(mu_);
      ++count_;
    }
    cv_.notify_all();
  }
  /// Returns the number of times the signal was raised.
  uint64_t Count() OV_EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    return count_;
  }
  /// Waits until the count differs from `seen`; false when the deadline passed first.
  bool Wait(uint64_t seen, Deadline deadline) OV_EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    while (count_ == seen) {
      if (!WaitOnce(lock, cv_, deadline)) return count_ != seen;
    }
    return true;
  }

 private:
  sync::Mutex mu_;
  std::condition_variable cv_;
  uint64_t count_ OV_GUARDED_BY(mu_) = 0;
};

/// A one-shot event: once set, it stays set and every wait returns at once.
class Event {
 public:
  /// Sets the event.
  void Set() OV_EXCLUDES(mu_) {
    {
      sync::MutexLock lock(mu_);
      set_ = true;
    }
    cv_.notify_all();
  }
  /// Reports whether the event is set.
  bool IsSet() const OV_EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    return set_;
  }
  /// Waits until the event is set; false when the deadline passed first.
  bool Wait(Deadline deadline = std::nullopt) const OV_EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    while (!set_) {
      if (!WaitOnce(lock, cv_, deadline)) return set_;
    }
    return true;
  }

 private:
  mutable sync::Mutex mu_;
  mutable std::condition_variable cv_;
  bool set_ OV_GUARDED_BY(mu_) = false;
};

}  // namespace ovpolicy::skeinet
