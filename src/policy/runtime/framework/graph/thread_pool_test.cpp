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

// Counts its stale calls and the threads they came on; `Hold` makes the next call wait in
// `Stale` until `Release`.
class CountingOffer final : public Offer {
 public:
  void Stale() override {
    sync::MutexLock lock(mu_);
    ++stale_;
    onPoster_ = onPoster_ || std::this_thread::get_id() == poster_;
    cv_.notify_all();
    while (held_) lock.Wait(cv_);
    leaving_ = true;
  }
  void Hold() {
    sync::MutexLock lock(mu_);
    held_ = true;
  }
  void Release() {
    sync::MutexLock lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  // Waits until `n` stale calls have begun (10 s at most).
  bool Wait(int n) {
    sync::MutexLock lock(mu_);
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (stale_ < n) {
      if (!lock.WaitUntil(cv_, giveUp)) return stale_ >= n;
    }
    return true;
  }
  int Count() {
    sync::MutexLock lock(mu_);
    return stale_;
  }
  bool OnPoster() {
    sync::MutexLock lock(mu_);
    return onPoster_;
  }
  bool Left() {
    sync::MutexLock lock(mu_);
    return leaving_;
  }

 private:
  sync::Mutex mu_;
  std::condition_variable cv_;
  const std::thread::id poster_ = std::this_thread::get_id();
  int stale_ OV_GUARDED_BY(mu_) = 0;
  bool held_ OV_GUARDED_BY(mu_) = false;
  bool leaving_ OV_GUARDED_BY(mu_) = false;
  bool onPoster_ OV_GUARDED_BY(mu_) = false;
};

TEST(ThreadPool, PostedOffersGoStaleOnTheWatcherOncePerPost) {
  ThreadPool pool;
  CountingOffer offer;
  ASSERT_TRUE(pool.Post(offer));
  ASSERT_TRUE(offer.Wait(1));
  pool.Withdraw(offer);  // once it returns, the call has ended
  EXPECT_EQ(offer.Count(), 1);
  EXPECT_FALSE(offer.OnPoster());
  // Gone stale, it is no longer posted: a new post goes stale again.
  ASSERT_TRUE(pool.Post(offer));
  ASSERT_TRUE(offer.Wait(2));
  pool.Withdraw(offer);
  EXPECT_EQ(offer.Count(), 2);
  // Posting lends no thread: the watcher is the pool's only thread so far.
  EXPECT_EQ(pool.Started(), 0u);
}

TEST(ThreadPool, WithdrawWaitsForAStaleCallInProgress) {
  const int before = SettledThreadCount();
  {
    ThreadPool pool;
    CountingOffer offer;
    offer.Hold();
    ASSERT_TRUE(pool.Post(offer));
    ASSERT_TRUE(offer.Wait(1));
    bool leftFirst = false;
    std::thread withdraw([&] {
      pool.Withdraw(offer);
      leftFirst = offer.Left();
    });
    offer.Release();
    withdraw.join();
    EXPECT_TRUE(leftFirst);
  }
  EXPECT_EQ(ThreadCount(), before);  // the pool's end joins its watcher
}

}  // namespace
}  // namespace ovpolicy::policy::runtime::framework::graph
