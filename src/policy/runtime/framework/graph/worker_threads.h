// The worker threads of one walk: started lazily, each with a large stack, all joined at the end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace ovpolicy::policy::runtime::framework::graph {

/// Runs queued tasks on up to `max` threads of its own, started only when a task finds no idle
/// thread. Nothing is shared with other instances, so walks never wait on each other's threads.
class WorkerThreads {
 public:
  /// The stack size of every worker thread; deep evaluation relies on it.
  static constexpr std::size_t kStackSize = std::size_t{8} << 20;

  /// Allows up to `max` threads (at least one).
  explicit WorkerThreads(int max);
  /// Joins every thread (see `Join`).
  ~WorkerThreads() { Join(); }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  /// Queues `task`; it must not throw. When no thread can be started at all, runs it here.
  void Run(std::function<void()> task);
  /// Runs every queued task to its end, then stops and joins all threads.
  void Join();
  /// Returns the number of threads started so far.
  std::size_t Started() const;

 private:
  static void* ThreadMain(void* self);
  void Loop();

  const std::size_t max_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  bool stop_ = false;
  std::size_t started_ = 0;
  std::vector<pthread_t> threads_;
};

}  // namespace ovpolicy::policy::runtime::framework::graph
