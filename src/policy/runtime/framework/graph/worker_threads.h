// The workers of one walk: pooled large-stack threads borrowed lazily, all back before the end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>

#include "policy/runtime/framework/graph/thread_pool.h"
#include "sync/mutex.h"

// Thread-safety: Run is safe from any thread (tasks queue more tasks); Join and the destructor are
// the owner's.
namespace ovpolicy::policy::runtime::framework::graph {

/// Runs queued tasks on up to `max` threads borrowed from the process-wide pool. A borrowed
/// thread serves this instance alone until the queue is empty, then goes back to the pool, so
/// walks never wait on each other's threads.
class WorkerThreads final : private Lease {
 public:
  /// The stack size of every worker thread; deep evaluation relies on it.
  static constexpr std::size_t kStackSize = ThreadPool::kStackSize;

  /// Allows up to `max` threads (at least one), borrowed from `pool`.
  explicit WorkerThreads(int max, ThreadPool& pool = ThreadPool::Shared());
  /// Waits for every worker (see `Join`).
  ~WorkerThreads() { Join(); }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  /// Queues `task`; it must not throw. When no thread can be had at all, runs it here.
  void Run(std::function<void()> task) OV_EXCLUDES(mu_);
  /// Waits until every queued task has run and every borrowed thread is back in the pool: no
  /// task runs once it returns.
  void Join() OV_EXCLUDES(mu_);
  /// Returns the number of threads borrowed so far.
  std::size_t Started() const;

 private:
  // Runs queued tasks until the queue is empty; mu_ is released around each.
  void Serve() OV_REQUIRES(mu_);
  void Work() override;
  void Returned() override;

  const std::size_t max_;
  ThreadPool& pool_;
  mutable sync::Mutex mu_;
  std::condition_variable backCv_;  // a borrowed thread came back
  std::deque<std::function<void()>> queue_ OV_GUARDED_BY(mu_);
  std::size_t serving_ OV_GUARDED_BY(mu_) = 0;  // borrowed and still taking tasks
  std::size_t active_ OV_GUARDED_BY(mu_) = 0;   // borrowed and not yet returned
  std::size_t started_ OV_GUARDED_BY(mu_) = 0;
};

}  // namespace ovpolicy::policy::runtime::framework::graph
