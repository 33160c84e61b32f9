#include "policy/runtime/framework/graph/worker_threads.h"

#include <utility>

namespace ovpolicy::policy::runtime::framework::graph {

WorkerThreads::WorkerThreads(int max, ThreadPool& pool)
    : max_(max < 1 ? 1 : static_cast<std::size_t>(max)), pool_(pool) {}

void WorkerThreads::Run(std::function<void()> task) {
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(task));
  if (queue_.size() <= idle_ || active_ >= max_) {
    lock.unlock();
    cv_.notify_one();
    return;
  }
  // Counted before the lease so a thread returning at once never sees active_ below zero.
  ++active_;
  ++started_;
  lock.unlock();
  if (pool_.Lend(*this)) {
    cv_.notify_one();
    return;
  }
  lock.lock();
  --active_;
  --started_;
  if (active_ > 0) {
    lock.unlock();
    cv_.notify_one();
    return;
  }
  // No thread could be had: the caller's thread runs the task rather than losing it.
  std::function<void()> own = std::move(queue_.back());
  queue_.pop_back();
  lock.unlock();
  own();
}

void WorkerThreads::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!queue_.empty()) {
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    if (stop_) return;
    ++idle_;
    cv_.wait(lock);
    --idle_;
  }
}

void WorkerThreads::Returned() {
  std::lock_guard lock(mu_);
  // Notified under the lock: Join cannot return, nor this object go away, before it is released.
  if (--active_ == 0) backCv_.notify_all();
}

void WorkerThreads::Join() {
  std::unique_lock lock(mu_);
  stop_ = true;
  cv_.notify_all();
  backCv_.wait(lock, [this] { return active_ == 0; });
}

std::size_t WorkerThreads::Started() const {
  std::lock_guard lock(mu_);
  return started_;
}

}  // namespace ovpolicy::policy::runtime::framework::graph
