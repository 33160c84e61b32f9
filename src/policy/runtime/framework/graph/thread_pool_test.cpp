#include "policy/runtime/framework/graph/thread_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "policy/runtime/framework/graph/test_threads.h"
#include "sync/mutex.h"

namespace ovpolicy::policy::runtime::framework::graph {
namespace {

using namespace std::chrono_literals;
using testing::Rendezvous;
using testing::SettledThreadCount;
using testing::ThreadCount;
using testing::ThreadCountReaches;

// Runs `work` on a pooled thread and counts the returns; `Wait` blocks until `n` came back.
class CountingLease final : public Lease {
 public:
  explicit CountingLease(std::function<void()> work) : work_(std::move(work)) {}
  void Work() override { work_(); }
  void Returned() override {
    sync::MutexLock lock(mu_);
    ++returned_;
    cv_.notify_all();
  }
  bool Wait(int n) {
    sync::MutexLock lock(mu_);
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (returned_ < n) {
      if (!lock.WaitUntil(cv_, giveUp)) return returned_ >= n;
    }
    return true;
  }

 private:
  std::function<void()> work_;
  sync::Mutex mu_;
  std::condition_variable cv_;
  int returned_ OV_GUARDED_BY(mu_) = 0;
};

TEST(ThreadPool, SequentialLeasesReuseOneParkedThread) {
  ThreadPool pool;
  std::atomic<int> runs{0};
  CountingLease lease([&] { ++runs; });
  for (int i = 1; i <= 50; ++i) {
    ASSERT_TRUE(pool.Lend(lease));
    // The thread is parked before Returned: the next lease must find it idle.
    ASSERT_TRUE(lease.Wait(i));
  }
  EXPECT_EQ(runs.load(), 50);
  EXPECT_EQ(pool.Started(), 1u);
  EXPECT_EQ(pool.Idle(), 1u);
}

TEST(ThreadPool, BusyThreadsAreNeverSharedAndIdleOnesBeyondTheCapExit) {
  const int n = static_cast<int>(ThreadPool::kMaxIdle) + 4;
  const int before = SettledThreadCount();
  {
    ThreadPool pool;
    // Every lease waits for all the others: each needs a thread of its own.
    Rendezvous gate(n);
    std::atomic<int> met{0};
    CountingLease lease([&] {
      if (gate.Arrive()) ++met;
    });
    for (int i = 0; i < n; ++i) ASSERT_TRUE(pool.Lend(lease));
    ASSERT_TRUE(lease.Wait(n));
    EXPECT_EQ(met.load(), n);
    EXPECT_EQ(pool.Started(), static_cast<std::size_t>(n));
    EXPECT_EQ(pool.Idle(), ThreadPool::kMaxIdle);
    // The next lease reuses a parked one; the threads beyond the cap end (a thread reports its
    // return before it leaves, so the count is awaited).
    ASSERT_TRUE(pool.Lend(lease));
    ASSERT_TRUE(lease.Wait(n + 1));
    EXPECT_EQ(pool.Started(), static_cast<std::size_t>(n));
    EXPECT_EQ(ThreadCountReaches(before + static_cast<int>(ThreadPool::kMaxIdle)),
              before + static_cast<int>(ThreadPool::kMaxIdle));
  }
  EXPECT_EQ(ThreadCount(), before);  // the pool's end joins every thread
}

TEST(ThreadPool, DestructionWaitsForLeasesInProgress) {
  std::atomic<bool> finished{false};
  CountingLease lease([&] {
    std::this_thread::sleep_for(30ms);
    finished = true;
  });
  const int before = SettledThreadCount();
  {
    ThreadPool pool;
    ASSERT_TRUE(pool.Lend(lease));
  }
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(lease.Wait(1));
  EXPECT_EQ(ThreadCount(), before);
}

}  // namespace
}  // namespace ovpolicy::policy::runtime::framework::graph
