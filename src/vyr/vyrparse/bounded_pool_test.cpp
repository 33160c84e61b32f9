#include "vyr/vyrparse/bounded_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ovpolicy::vyr::vyrparse {
namespace {

// Every index runs exactly once, on no more threads than the bound, each with a stack of the
// pool's size.
TEST(BoundedPoolTest, EveryIndexOnceOnBoundedLargeStackThreads) {
  constexpr std::size_t kCount = 500;
  std::vector<std::atomic<int>> runs(kCount);
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::atomic<bool> smallStack{false};
  RunBounded(kCount, [&](std::size_t i) {
    runs[i].fetch_add(1);
    pthread_attr_t attr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &size);
      pthread_attr_destroy(&attr);
    }
    std::lock_guard lock(mu);
    threads.insert(std::this_thread::get_id());
    if (std::thread::hardware_concurrency() > 1 && size < kPoolStackSize) smallStack = true;
  });
  for (std::size_t i = 0; i < kCount; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  EXPECT_LE(threads.size(), kMaxPoolThreads);
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);  // the caller only waits
  }
  EXPECT_FALSE(smallStack);
}

TEST(BoundedPoolTest, OneJobRunsOnTheCallingThread) {
  std::thread::id ran;
  RunBounded(1, [&](std::size_t) { ran = std::this_thread::get_id(); });
  EXPECT_EQ(ran, std::this_thread::get_id());
  RunBounded(0, [&](std::size_t) { ADD_FAILURE() << "no job to run"; });
}

// A job's exception comes out of RunBounded once every thread is joined.
TEST(BoundedPoolTest, AJobsExceptionIsRethrownAfterTheJoin) {
  try {
    RunBounded(200, [&](std::size_t i) {
      if (i == 3) throw std::runtime_error("job 3");
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "job 3");
  }
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrparse
