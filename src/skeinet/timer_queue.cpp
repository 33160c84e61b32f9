/*
 * Runs callbacks on one thread, which takes the earliest entry or sleeps until it is due or an
 * idle look comes. A second table maps ids to times so that cancelling can find an entry; both
 * change together under one mutex. In manual time, `asleep_` makes the thread and the clock's
 * mover take turns.
 */
#include "skeinet/timer_queue.h"

#include <algorithm>

#include "errors/fatal.h"

namespace ovpolicy::skeinet {

// `thread_` is declared last, so `Run` starts with the other members already built.
TimerQueue::TimerQueue(Time time)
    : manual_(time == Time::Manual), manualNow_(Clock::now()), thread_([this] { Run(); }) {}

TimerQueue::~TimerQueue() { Stop(); }

TimerQueue::Id TimerQueue::Schedule(Clock::time_point when, std::function<void()> fn) {
  sync::MutexLock lock(mu_);
  const Id id = next_++;
  byTime_.emplace(std::make_pair(when, id), std::move(fn));
  byId_.emplace(id, when);
  // With the thread asleep until 1000ms, a callback at 30ms wakes it and one at 1200ms does not.
  if (when < wakeAt_) {
    asleep_ = false;
    cv_.notify_one();
  }
  return id;
}

bool TimerQueue::Cancel(Id id) {
  if (id == 0) return false;
  sync::MutexLock lock(mu_);
  auto it = byId_.find(id);
  if (it == byId_.end()) return false;
  byTime_.erase(std::make_pair(it->second, id));
  byId_.erase(it);
  return true;
}

void TimerQueue::Stop() {
  {
    sync::MutexLock lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  asleepCv_.notify_all();
  if (thread_.joinable()) thread_.join();
  sync::MutexLock lock(mu_);
  // Cleared after the join, since a callback still running may have scheduled more.
  byTime_.clear();
  byId_.clear();
}

Clock::time_point TimerQueue::Now() {
  sync::MutexLock lock(mu_);
  return NowLocked();
}

void TimerQueue::WaitAsleep(sync::MutexLock& lock) {
  while (!asleep_ && !stop_) lock.Wait(asleepCv_);
}

void TimerQueue::Advance(Clock::duration by) {
  if (!manual_) errors::Fatal("TimerQueue::Advance with steady time");
  sync::MutexLock lock(mu_);
  const Clock::time_point to = manualNow_ + by;
  for (;;) {
    WaitAsleep(lock);
    if (stop_ || wakeAt_ > to) break;
    manualNow_ = std::max(manualNow_, wakeAt_);  // the thread's time to look has come
    asleep_ = false;
    cv_.notify_all();
  }
  manualNow_ = to;
}

Clock::time_point TimerQueue::SleepingUntil() {
  if (!manual_) errors::Fatal("TimerQueue::SleepingUntil with steady time");
  sync::MutexLock lock(mu_);
  WaitAsleep(lock);
  return wakeAt_;
}

void TimerQueue::Run() {
  sync::MutexLock lock(mu_);
  while (!stop_) {
    const auto now = NowLocked();
    // Keys pair time with id, so equal deadlines run in scheduling order.
    if (byTime_.empty() || now < byTime_.begin()->first.first) {
      wakeAt_ =
          byTime_.empty() ? now + idleTick : std::min(byTime_.begin()->first.first, now + idleTick);
      if (manual_) {
        asleep_ = true;
        asleepCv_.notify_all();
        while (asleep_ && !stop_) lock.Wait(cv_);
      } else {
        lock.WaitUntil(cv_, wakeAt_);
      }
      wakeAt_ = {};
      continue;
    }
    auto first = byTime_.begin();
    std::function<void()> fn = std::move(first->second);
    // Removed before unlocking, so a `Cancel` during the callback returns false.
    byId_.erase(first->first.second);
    byTime_.erase(first);
    lock.Unlock();
    fn();
    // Captures are destroyed while unlocked, so their destructors may use the queue too.
    fn = nullptr;
    lock.Lock();
  }
}

}  // namespace ovpolicy::skeinet
