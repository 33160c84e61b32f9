// Small channel types: a bounded closable queue, a one-slot signal and a one-shot event.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

// Thread-safety: every channel here is safe from any thread.
namespace ovpolicy::skeinet {

using Clock = std::chrono::steady_clock;
/// A point in time to stop waiting at, or none to wait without limit.
using Deadline = std::optional<Clock::time_point>;

/// How a wait ended.
enum class WaitResult { Ok, Closed, Timeout, Stopped };

/// A bounded first-in first-out queue. Once closed, every push and pop fails at once, also
/// while items remain (they stay until `TakeAll`).
template <class T>
class Queue {
 public:
  /// Holds at most `capacity` items.
  explicit Queue(size_t capacity) : cap_(capacity) {}

  /// Waits for room, the close or the deadline, then adds `v` when there is room.
  WaitResult Push(T v, Deadline deadline) {
    std::unique_lock lock(mu_);
    auto ready = [&] { return closed_ || q_.size() < cap_; };
    if (deadline) {
      if (!notFull_.wait_until(lock, *deadline, ready)) return WaitResult::Timeout;
    } else {
      notFull_.wait(lock, ready);
    }
    if (closed_) return WaitResult::Closed;
    q_.push_back(std::move(v));
    lock.unlock();
    notEmpty_.notify_one();
    return WaitResult::Ok;
  }

  /// Adds `v` when there is room and the queue is open; never waits.
  bool TryPush(T v) {
    {
      std::lock_guard lock(mu_);
      if (closed_ || q_.size() >= cap_) return false;
      q_.push_back(std::move(v));
    }
    notEmpty_.notify_one();
    return true;
  }

  /// Waits for an item, the close, the deadline or a stop of `stop`.
  WaitResult Pop(T& out, Deadline deadline, std::stop_token stop = {}) {
    // Registered before the lock is taken: for a token already stopped it runs at once, here.
    std::stop_callback wake(stop, [this] {
      std::lock_guard l(mu_);
      notEmpty_.notify_all();
    });
    std::unique_lock lock(mu_);
    auto ready = [&] { return closed_ || !q_.empty() || stop.stop_requested(); };
    if (deadline) {
      if (!notEmpty_.wait_until(lock, *deadline, ready)) return WaitResult::Timeout;
    } else {
      notEmpty_.wait(lock, ready);
    }
    if (closed_) return WaitResult::Closed;
    if (q_.empty()) return WaitResult::Stopped;
    out = std::move(q_.front());
    q_.pop_front();
    lock.unlock();
    notFull_.notify_one();
    return WaitResult::Ok;
  }

  /// Reports whether the queue holds no items.
  bool Empty() {
    std::lock_guard lock(mu_);
    return q_.empty();
  }

  /// Removes the oldest item without waiting, also from a closed queue.
  bool TryPop() {
    {
      std::lock_guard lock(mu_);
      if (q_.empty()) return false;
      q_.pop_front();
    }
    notFull_.notify_one();
    return true;
  }

  /// Closes the queue and wakes every waiter.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

  /// Removes and returns every item.
  std::vector<T> TakeAll() {
    std::lock_guard lock(mu_);
    std::vector<T> all(std::make_move_iterator(q_.begin()), std::make_move_iterator(q_.end()));
    q_.clear();
    return all;
  }

 private:
  std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<T> q_;
  size_t cap_;
  bool closed_ = false;
};

/// A one-slot signal: raising it when it is already raised changes nothing.
class Signal {
 public:
  /// Raises the signal without waiting.
  void Notify() {
    {
      std::lock_guard lock(mu_);
      set_ = true;
    }
    cv_.notify_one();
  }
  /// Waits for the signal and takes it; false when the deadline passed first.
  bool Wait(Deadline deadline) {
    std::unique_lock lock(mu_);
    auto ready = [&] { return set_; };
    if (deadline) {
      if (!cv_.wait_until(lock, *deadline, ready)) return false;
    } else {
      cv_.wait(lock, ready);
    }
    set_ = false;
    return true;
  }
  /// Takes the signal when it is raised.
  bool TryTake() {
    std::lock_guard lock(mu_);
    return std::exchange(set_, false);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

/// A signal that wakes every waiter and is never used up: a waiter notes `Count` before it
/// looks at what it waits for, then waits for the count to move past the noted value.
class Broadcast {
 public:
  /// Raises the signal: every waiter wakes, and waits that start from an older count end.
  void Notify() {
    {
      std::lock_guard lock(mu_);
      ++count_;
    }
    cv_.notify_all();
  }
  /// Returns the number of times the signal was raised.
  uint64_t Count() {
    std::lock_guard lock(mu_);
    return count_;
  }
  /// Waits until the count differs from `seen`; false when the deadline passed first.
  bool Wait(uint64_t seen, Deadline deadline) {
    std::unique_lock lock(mu_);
    auto moved = [&] { return count_ != seen; };
    if (deadline) return cv_.wait_until(lock, *deadline, moved);
    cv_.wait(lock, moved);
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t count_ = 0;
};

/// A one-shot event: once set, it stays set and every wait returns at once.
class Event {
 public:
  /// Sets the event.
  void Set() {
    {
      std::lock_guard lock(mu_);
      set_ = true;
    }
    cv_.notify_all();
  }
  /// Reports whether the event is set.
  bool IsSet() const {
    std::lock_guard lock(mu_);
    return set_;
  }
  /// Waits until the event is set; false when the deadline passed first.
  bool Wait(Deadline deadline = std::nullopt) const {
    std::unique_lock lock(mu_);
    auto ready = [&] { return set_; };
    if (deadline) return cv_.wait_until(lock, *deadline, ready);
    cv_.wait(lock, ready);
    return true;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace ovpolicy::skeinet
