#include "workpool/pool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ovpolicy::workpool {
namespace {

std::size_t StackSize() {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

// A task after another runs on the thread the first gave back: no thread is started again.
TEST(WorkPoolTest, SequentialTasksShareOneThread) {
  std::set<std::thread::id> ids;
  const std::size_t before = Started();
  for (int i = 0; i < 20; ++i) {
    std::thread::id id;  // written by the task, read after its join
    Task t([&id] { id = std::this_thread::get_id(); });
    t.Join();
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_NE(*ids.begin(), std::this_thread::get_id());
  EXPECT_LE(Started() - before, 1u);
}

// Tasks alive at once each have a thread of their own with the pool's stack, so a task may wait
// for another; threads joined beyond the idle bound end, and the next round starts only those.
TEST(WorkPoolTest, ConcurrentTasksEachHaveALargeStackThread) {
  constexpr std::size_t kTasks = kMaxIdle + 4;
  for (int round = 0; round < 2; ++round) {
    const std::size_t before = Started();
    std::latch all(kTasks);
    std::atomic<bool> small{false};
    std::vector<std::thread::id> ids(kTasks);
    {
      std::vector<Task> tasks;
      for (std::size_t i = 0; i < kTasks; ++i) {
        tasks.emplace_back([&, i] {
          ids[i] = std::this_thread::get_id();
          if (StackSize() < kStackSize) small = true;
          all.arrive_and_wait();  // every task is running at once
        });
      }
    }  // joins them
    EXPECT_FALSE(small);
    EXPECT_EQ(std::set<std::thread::id>(ids.begin(), ids.end()).size(), kTasks);
    if (round == 1) {
      EXPECT_LE(Started() - before, kTasks - kMaxIdle);
    }
  }
}

TEST(WorkPoolTest, MovedTaskIsJoinedOnce) {
  std::atomic<int> runs{0};
  Task a([&] { runs.fetch_add(1); });
  Task b(std::move(a));
  a.Join();                               // empty: nothing to wait for
  b = Task([&] { runs.fetch_add(10); });  // joins the first before taking the second
  EXPECT_GE(runs.load(), 1);
  b.Join();
  b.Join();
  EXPECT_EQ(runs.load(), 11);
}

// Every index once, on at most the bound of pooled threads, none of them the caller's; a job may
// run a bounded run of its own.
TEST(WorkPoolTest, RunBoundedRunsEveryIndexOnceOnPooledThreads) {
  constexpr std::size_t kCount = 300;
  std::vector<std::atomic<int>> runs(kCount);
  std::atomic<int> inner{0};
  std::mutex mu;
  std::set<std::thread::id> threads;
  RunBounded(kCount, 4, [&](std::size_t i) {
    runs[i].fetch_add(1);
    if (i % 100 == 0) RunBounded(8, 3, [&](std::size_t) { inner.fetch_add(1); });
    std::lock_guard lock(mu);
    threads.insert(std::this_thread::get_id());
  });
  for (std::size_t i = 0; i < kCount; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  EXPECT_EQ(inner.load(), 24);
  EXPECT_LE(threads.size(), 4u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(WorkPoolTest, RunBoundedBelowTwoRunsOnTheCaller) {
  for (auto [count, threads] : {std::pair<std::size_t, std::size_t>{1, 8}, {5, 1}, {0, 8}}) {
    std::set<std::thread::id> ran;
    RunBounded(count, threads, [&](std::size_t) { ran.insert(std::this_thread::get_id()); });
    EXPECT_EQ(ran.size(), count == 0 ? 0u : 1u);
    if (count > 0) {
      EXPECT_EQ(*ran.begin(), std::this_thread::get_id());
    }
  }
}

TEST(WorkPoolTest, RunBoundedRethrowsTheFirstExceptionAfterTheJoin) {
  std::atomic<int> running{0};
  try {
    RunBounded(200, 4, [&](std::size_t i) {
      running.fetch_add(1);
      if (i == 3) throw std::runtime_error("job 3");
      running.fetch_sub(1);
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "job 3");
  }
  EXPECT_EQ(running.load(), 1);  // only the job that threw is left counted: the rest returned
}

}  // namespace
}  // namespace ovpolicy::workpool
