// Threads with large stacks that the process keeps parked between uses, so that work started
// again and again (parsing, the validation tasks, sweeps) neither starts nor ends a thread each
// time: a thread's end makes the allocator hand back every page its heap holds.
#pragma once

// Thread-safety: Task and RunBounded are used from any thread; a Task object by one thread at
// a time (the one that made it or took it over).

#include <cstddef>
#include <functional>

namespace ovpolicy::workpool {

/// The stack size of every pooled thread, as large as the main thread's usual limit.
inline constexpr std::size_t kStackSize = std::size_t{8} << 20;
/// Parked threads kept at most; a thread coming back beyond it ends.
inline constexpr std::size_t kMaxIdle = 32;

struct Worker;

/// One function running on a thread of the process's pool, joined like a std::jthread: by
/// `Join` or by the destructor. The function must not throw (as on a std::jthread, an exception
/// that leaves it ends the process). When no thread can be had the function runs at once on the
/// constructing thread.
class Task {
 public:
  /// An empty task, as a default-made std::jthread.
  Task() = default;
  /// Starts `fn` on an idle pooled thread, or on a new one when none is idle.
  explicit Task(std::function<void()> fn);
  /// Joins the task.
  ~Task();
  /// Takes over another task's thread; the moved-from task is empty.
  Task(Task&& other) noexcept;
  /// Joins this task, then takes over `other`'s thread.
  Task& operator=(Task&& other) noexcept;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  /// Waits until the function has returned and gives the thread back to the pool; does nothing
  /// for an empty or joined task.
  void Join();

 private:
  Worker* worker_ = nullptr;
};

/// Runs `job(i)` once for every i in [0, `count`) on min(`count`, `threads`) pooled threads
/// that take the indices in order; the calling thread only waits. The first exception a job
/// throws is rethrown once every thread is done; jobs not yet started by then are skipped.
/// With `threads` below 2 or `count` below 2 every job runs on the calling thread.
void RunBounded(std::size_t count, std::size_t threads,
                const std::function<void(std::size_t)>& job);

/// Returns the number of threads the pool has started so far.
std::size_t Started();

}  // namespace ovpolicy::workpool
