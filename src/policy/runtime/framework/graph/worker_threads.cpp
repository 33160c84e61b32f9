#include "policy/runtime/framework/graph/worker_threads.h"

#include <utility>

namespace ovpolicy::policy::runtime::framework::graph {

WorkerThreads::WorkerThreads(int max) : max_(max < 1 ? 1 : static_cast<std::size_t>(max)) {
  threads_.reserve(max_);
}

void WorkerThreads::Run(std::function<void()> task) {
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(task));
  if (queue_.size() <= idle_ || threads_.size() >= max_) {
    lock.unlock();
    cv_.notify_one();
    return;
  }
  pthread_attr_t attr;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    pthread_t tid;
    if (pthread_attr_setstacksize(&attr, kStackSize) == 0 &&
        pthread_create(&tid, &attr, &WorkerThreads::ThreadMain, this) == 0) {
      threads_.push_back(tid);
      ++started_;
      started = true;
    }
    pthread_attr_destroy(&attr);
  }
  if (started || !threads_.empty()) {
    lock.unlock();
    cv_.notify_one();
    return;
  }
  // No thread could be started: the caller's thread runs the task rather than losing it.
  std::function<void()> own = std::move(queue_.back());
  queue_.pop_back();
  lock.unlock();
  own();
}

void* WorkerThreads::ThreadMain(void* self) {
  static_cast<WorkerThreads*>(self)->Loop();
  return nullptr;
}

void WorkerThreads::Loop() {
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

void WorkerThreads::Join() {
  std::vector<pthread_t> threads;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (pthread_t t : threads) pthread_join(t, nullptr);
}

std::size_t WorkerThreads::Started() const {
  std::lock_guard lock(mu_);
  return started_;
}

}  // namespace ovpolicy::policy::runtime::framework::graph
