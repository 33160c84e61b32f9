#include "skeinet/timer_queue.h"

namespace ovpolicy::skeinet {

TimerQueue::TimerQueue() : thread_([this] { Run(); }) {}

TimerQueue::~TimerQueue() { Stop(); }

TimerQueue::Id TimerQueue::Schedule(Clock::time_point when, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  const Id id = next_++;
  byTime_.emplace(std::make_pair(when, id), std::move(fn));
  byId_.emplace(id, when);
  if (when < wakeAt_) cv_.notify_one();
  return id;
}

bool TimerQueue::Cancel(Id id) {
  if (id == 0) return false;
  std::lock_guard lock(mu_);
  auto it = byId_.find(id);
  if (it == byId_.end()) return false;
  byTime_.erase(std::make_pair(it->second, id));
  byId_.erase(it);
  return true;
}

void TimerQueue::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mu_);
  byTime_.clear();
  byId_.clear();
}

void TimerQueue::Run() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    const auto now = Clock::now();
    if (byTime_.empty() || now < byTime_.begin()->first.first) {
      wakeAt_ = byTime_.empty() ? now + idleTick : std::min(byTime_.begin()->first.first, now + idleTick);
      cv_.wait_until(lock, wakeAt_);
      wakeAt_ = {};
      continue;
    }
    auto first = byTime_.begin();
    std::function<void()> fn = std::move(first->second);
    byId_.erase(first->first.second);
    byTime_.erase(first);
    lock.unlock();
    fn();
    fn = nullptr;
    lock.lock();
  }
}

}  // namespace ovpolicy::skeinet
