/*
 * Runs functions at their deadlines on one thread. At pushes an entry on the heap and stores its
 * function by id; Loop takes the earliest entry, sleeps until it is due and calls the function. A
 * timer counts as pending while its function is stored. With manual time, deadlines are measured
 * against manualNow_, which Advance moves before it waits for the thread to finish the due work.
 */
#include "plugrine/timer_service.h"

#include <optional>

#include "errors/fatal.h"
#include "sync/mutex.h"

namespace ovpolicy::plugrine {

// Loop may run before the constructor returns, so thread_ has to be initialised after the members
// Loop uses.
TimerService::TimerService(Time time)
    : manual_(time == Time::Manual), manualNow_(Clock::now()), thread_([this] { Loop(); }) {}

TimerService::~TimerService() {
  {
    sync::MutexLock lock(mu_);
    // Set under the lock, or Loop could test stop_ and then sleep through the notification.
    stop_ = true;
  }
  cv_.notify_all();
  caughtUpCv_.notify_all();
  thread_.join();
}

TimerService::TimerId TimerService::After(Clock::duration delay, std::function<void()> fn) {
  return At(Now() + delay, std::move(fn));
}

TimerService::TimerId TimerService::At(Clock::time_point deadline, std::function<void()> fn) {
  TimerId id;
  bool earliest;
  {
    sync::MutexLock lock(mu_);
    id = ++next_;
    // A later deadline needs no wakeup, as the thread looks at an earlier one first.
    earliest = heap_.empty() || deadline < heap_.top().Deadline;
    heap_.push(Entry{deadline, id});
    fns_.emplace(id, std::move(fn));
  }
  if (earliest) cv_.notify_all();
  return id;
}

bool TimerService::Cancel(TimerId id) {
  sync::MutexLock lock(mu_);
  // The heap entry stays and is skipped when it comes up; its function goes now.
  return fns_.erase(id) > 0;
}

std::size_t TimerService::Pending() {
  sync::MutexLock lock(mu_);
  return fns_.size();
}

TimerService::Clock::time_point TimerService::Now() {
  sync::MutexLock lock(mu_);
  return NowLocked();
}

void TimerService::Advance(Clock::duration by) {
  if (!manual_) errors::Fatal("TimerService::Advance on a service with steady time");
  sync::MutexLock lock(mu_);
  manualNow_ += by;
  // Still true from the thread's last sleep; without the reset Advance could return before the due
  // functions ran. A timer function must not call Advance, as it would wait for its own thread.
  caughtUp_ = false;
  cv_.notify_all();
  while (!(caughtUp_ || stop_)) lock.Wait(caughtUpCv_);
}

void TimerService::Loop() {
  sync::MutexLock lock(mu_);
  // Manual time: the thread sleeps until Advance or a new timer wakes it, and tells Advance
  // when nothing due is left.
  const auto sleep = [&](std::optional<Clock::time_point> until) OV_REQUIRES(mu_) {
    if (manual_) {
      caughtUp_ = true;
      caughtUpCv_.notify_all();
      lock.Wait(cv_);
    } else if (until) {
      lock.WaitUntil(cv_, *until);
    } else {
      lock.Wait(cv_);
    }
  };
  while (!stop_) {
    if (heap_.empty()) {
      sleep(std::nullopt);
      continue;
    }
    const Entry top = heap_.top();
    auto it = fns_.find(top.Id);
    if (it == fns_.end()) {  // cancelled
      heap_.pop();
      continue;
    }
    if (NowLocked() < top.Deadline) {
      sleep(top.Deadline);
      continue;
    }
    // Popped before unlocking, since `fn` may add a timer that becomes the new top.
    heap_.pop();
    std::function<void()> fn = std::move(it->second);
    fns_.erase(it);
    lock.Unlock();
    fn();
    fn = nullptr;  // captured state goes before the lock is taken again
    lock.Lock();
  }
}

std::shared_ptr<TimerService> TimerService::Shared() {
  static sync::Mutex mu;
  // Weak, so the service ends with its last user and a later call makes a new one.
  static std::weak_ptr<TimerService> shared;
  sync::MutexLock lock(mu);
  std::shared_ptr<TimerService> s = shared.lock();
  if (!s) {
    s = std::make_shared<TimerService>();
    shared = s;
  }
  return s;
}

}  // namespace ovpolicy::plugrine
