// Thread helpers for the graph tests: a meeting point and the process's thread count.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "sync/mutex.h"

// Thread-safety: a Rendezvous is safe from any thread.
namespace ovpolicy::policy::runtime::framework::graph::testing {

/// Waits until `count` callers arrived or the time is up; reports whether all arrived.
class Rendezvous {
 public:
  explicit Rendezvous(int count) : left_(count) {}
  /// Arrives and waits for the others (10 s at most); true when all arrived.
  bool Arrive() {
    sync::MutexLock lock(mu_);
    if (--left_ <= 0) cv_.notify_all();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (left_ > 0) {
      if (!lock.WaitUntil(cv_, giveUp)) return left_ <= 0;
    }
    return true;
  }

 private:
  sync::Mutex mu_;
  std::condition_variable cv_;
  int left_ OV_GUARDED_BY(mu_);
};

/// Returns the number of threads of this process.
inline int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

/// Waits until the process has `want` threads (threads that finished their work end a moment
/// later); the count then, or the last one seen after 20 s.
inline int ThreadCountReaches(int want) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int n = ThreadCount();
  while (n != want && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    n = ThreadCount();
  }
  return n;
}

/// Returns the thread count once the runtime started any helper thread of its own (the thread
/// sanitizer does at the first thread started).
inline int SettledThreadCount() {
  std::thread([] {}).join();
  return ThreadCount();
}

}  // namespace ovpolicy::policy::runtime::framework::graph::testing
