// The process-wide pool of parked large-stack threads that walks borrow their workers from.
#pragma once

#include <pthread.h>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <thread>
#include <utility>
#include <vector>

#include "sync/mutex.h"

// Thread-safety: a ThreadPool is safe from any thread; a Lease is called on the pooled thread that
// borrowed it, an Offer on the pool's watcher thread.
namespace ovpolicy::policy::runtime::framework::graph {

/// A piece of work lent to a pooled thread: `Work` runs on it, then `Returned` once the thread
/// is back in the pool. `Returned` is the pool's last touch of the lease.
class Lease {
 public:
  /// Runs the borrowed work on the pooled thread.
  virtual void Work() = 0;
  /// Tells the lender that `Work` has ended and the thread no longer needs it.
  virtual void Returned() = 0;

 protected:
  ~Lease() = default;
};

/// Ready work that its walk's own threads leave waiting while they are busy. Posted with the
/// pool, it costs nothing until it has waited a whole tick of the pool's watcher: most walks
/// end long before, and only those whose nodes take longer (or block) are lent more threads.
class Offer {
 public:
  /// Called on the watcher's thread, holding none of the pool's locks, once the offer has waited
  /// at least a whole tick; it is no longer posted then. Lends the walk a thread if it still
  /// needs one.
  virtual void Stale() = 0;

 protected:
  ~Offer() = default;
};

/// Threads with large stacks, parked between uses. A lease takes an idle thread or, when none
/// is idle, a new one, so borrowers never wait for each other's threads.
class ThreadPool {
 public:
  /// The stack size of every pooled thread; deep evaluation relies on it.
  static constexpr std::size_t kStackSize = std::size_t{8} << 20;
  /// Idle threads kept parked at most; threads returning beyond it exit.
  static constexpr std::size_t kMaxIdle = 16;
  /// The stack a thread must have left to run nodes itself: a pooled thread's, less the frames
  /// a caller has below it and the thread-local storage kept on a thread's own stack (the main
  /// thread's stack is its limit less the program's arguments).
  static constexpr std::size_t kRunnerStack = kStackSize - (std::size_t{1} << 20);
  /// How often the watcher looks at the posted offers while there are any. Lending a thread
  /// costs a wake-up and its hand-back, 25 to 70 microseconds on a busy machine
  /// (bench/graph_bench: BM_LendRoundTrip), so work left waiting for less than ten times that
  /// runs on the thread that has it; work that waits longer gets its helper within two ticks.
  static constexpr std::chrono::microseconds kTick{500};
  /// Ticks without offers after which the watcher parks until the next one is posted.
  static constexpr int kIdleTicks = 200;

  /// Returns the bytes of stack the calling thread has left below the caller's frame, or 0
  /// when its extent cannot be learnt.
  static std::size_t StackLeft();
  /// Returns whether the calling thread has at least `kRunnerStack` of stack left, so that
  /// nodes it runs meet the same depth limits as on a pooled thread.
  static bool StackSuffices() { return StackLeft() >= kRunnerStack; }

  /// The process-wide pool; it stops and joins its threads when the process (or the module
  /// holding it) ends.
  static ThreadPool& Shared();

  ThreadPool() = default;
  /// Waits for every lease in progress, then stops and joins every thread started.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  /// Runs `lease` on an idle or new thread; returns false when no thread could be had.
  bool Lend(Lease& lease) OV_EXCLUDES(mu_);
  /// Takes back one loan of `lease` whose thread has not begun it yet; returns false when every
  /// loan of it has begun (each then ends with `Returned` as usual).
  bool Revoke(const Lease& lease) OV_EXCLUDES(mu_);
  /// Posts `offer` (again: it keeps its first post) until it goes stale or is withdrawn; false
  /// when the pool cannot watch it (its watcher could not be started), and the caller should
  /// lend at once.
  bool Post(Offer& offer) OV_EXCLUDES(watchMu_);
  /// Withdraws `offer` if it is posted; once this returns, `Stale` is not running nor called.
  void Withdraw(const Offer& offer) OV_EXCLUDES(watchMu_);
  /// Returns the number of threads started so far.
  std::size_t Started() const;
  /// Returns the number of threads parked now.
  std::size_t Idle() const;

 private:
  struct Worker {
    ThreadPool* Pool = nullptr;
    pthread_t Thread{};
    std::condition_variable Cv;
    graph::Lease* Lease = nullptr;
    bool Begun = false;  // the thread has taken its lease and runs it
  };

  static void* ThreadMain(void* worker);
  void Loop(Worker* w) OV_EXCLUDES(mu_);
  void Reap() OV_EXCLUDES(mu_);
  void Watch() OV_EXCLUDES(watchMu_);

  mutable sync::Mutex mu_;  // also guards each Worker's Lease
  bool stopping_ OV_GUARDED_BY(mu_) = false;
  std::size_t started_ OV_GUARDED_BY(mu_) = 0;
  std::vector<Worker*> idle_ OV_GUARDED_BY(mu_);      // parked, most recently returned last
  std::vector<Worker*> all_ OV_GUARDED_BY(mu_);       // every live thread, parked or busy
  std::vector<Worker*> finished_ OV_GUARDED_BY(mu_);  // exited or exiting, not yet joined

  // The watcher's state; never held with mu_ or while an offer is called.
  sync::Mutex watchMu_;
  std::condition_variable watchCv_;  // an offer for a parked watcher, or the pool's end
  // Posted offers, each with its age: posted since the last tick, seen by one tick, or due (seen
  // by two ticks: it has waited a whole one) and about to be called.
  enum Age { kPosted, kSeen, kDue };
  std::vector<std::pair<Offer*, Age>> offers_ OV_GUARDED_BY(watchMu_);
  const Offer* inStale_ OV_GUARDED_BY(watchMu_) = nullptr;  // being called, without the lock
  std::condition_variable staleCv_;                         // a call of Stale has returned
  bool watchStop_ OV_GUARDED_BY(watchMu_) = false;
  bool watcherParked_ OV_GUARDED_BY(watchMu_) = false;
  bool watcherFailed_ OV_GUARDED_BY(watchMu_) = false;
  std::thread watcher_ OV_GUARDED_BY(watchMu_);
};

}  // namespace ovpolicy::policy::runtime::framework::graph
