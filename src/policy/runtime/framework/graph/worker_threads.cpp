#include "policy/runtime/framework/graph/worker_threads.h"

#include <utility>

namespace ovpolicy::policy::runtime::framework::graph {

WorkerThreads::WorkerThreads(int max, ThreadPool& pool)
    : max_(max < 1 ? 1 : static_cast<std::size_t>(max)), pool_(pool) {}

void WorkerThreads::Run(std::function<void()> task) {
  sync::MutexLock lock(mu_);
  queue_.push_back(std::move(task));
  // A serving thread takes every queued task before it leaves, so a full set needs no more.
  if (serving_ >= max_) return;
  // Counted before the lease so a thread returning at once never sees the counts below zero.
  ++serving_;
  ++active_;
  ++started_;
  lock.Unlock();
  if (pool_.Lend(*this)) return;
  lock.Lock();
  --serving_;
  --active_;
  --started_;
  if (serving_ > 0) return;
  // No thread could be had: the caller's thread serves the queue rather than losing it. It
  // counts as serving, so a task queued by a task it runs waits in the queue for it.
  ++serving_;
  Serve();
  --serving_;
}

void WorkerThreads::Serve() {
  while (!queue_.empty()) {
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    mu_.Unlock();
    task();
    mu_.Lock();
  }
}

void WorkerThreads::Work() {
  sync::MutexLock lock(mu_);
  Serve();
  // Leaves under the lock that showed the queue empty: a task queued later borrows anew.
  --serving_;
}

void WorkerThreads::Returned() {
  sync::MutexLock lock(mu_);
  // Notified under the lock: Join cannot return, nor this object go away, before it is released.
  if (--active_ == 0) backCv_.notify_all();
}

void WorkerThreads::Join() {
  sync::MutexLock lock(mu_);
  while (active_ != 0) lock.Wait(backCv_);
}

std::size_t WorkerThreads::Started() const {
  sync::MutexLock lock(mu_);
  return started_;
}

}  // namespace ovpolicy::policy::runtime::framework::graph
