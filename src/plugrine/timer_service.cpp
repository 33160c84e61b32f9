#include "plugrine/timer_service.h"

namespace ovpolicy::plugrine {

TimerService::TimerService() : thread_([this] { Loop(); }) {}

TimerService::~TimerService() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

TimerService::TimerId TimerService::After(Clock::duration delay, std::function<void()> fn) {
  return At(Clock::now() + delay, std::move(fn));
}

TimerService::TimerId TimerService::At(Clock::time_point deadline, std::function<void()> fn) {
  TimerId id;
  bool earliest;
  {
    std::lock_guard<std::mutex> lock(mu_);
    id = ++next_;
    earliest = heap_.empty() || deadline < heap_.top().deadline;
    heap_.push(Entry{deadline, id});
    fns_.emplace(id, std::move(fn));
  }
  if (earliest) cv_.notify_all();
  return id;
}

bool TimerService::Cancel(TimerId id) {
  std::lock_guard<std::mutex> lock(mu_);
  // The heap entry stays and is skipped when it comes up; its function goes now.
  return fns_.erase(id) > 0;
}

std::size_t TimerService::Pending() {
  std::lock_guard<std::mutex> lock(mu_);
  return fns_.size();
}

void TimerService::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    if (heap_.empty()) {
      cv_.wait(lock);
      continue;
    }
    const Entry top = heap_.top();
    auto it = fns_.find(top.id);
    if (it == fns_.end()) {  // cancelled
      heap_.pop();
      continue;
    }
    if (Clock::now() < top.deadline) {
      cv_.wait_until(lock, top.deadline);
      continue;
    }
    heap_.pop();
    std::function<void()> fn = std::move(it->second);
    fns_.erase(it);
    lock.unlock();
    fn();
    fn = nullptr;  // captured state goes before the lock is taken again
    lock.lock();
  }
}

std::shared_ptr<TimerService> TimerService::Shared() {
  static std::mutex mu;
  static std::weak_ptr<TimerService> shared;
  std::lock_guard<std::mutex> lock(mu);
  std::shared_ptr<TimerService> s = shared.lock();
  if (!s) {
    s = std::make_shared<TimerService>();
    shared = s;
  }
  return s;
}

}  // namespace ovpolicy::plugrine
