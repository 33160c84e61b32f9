/*
 * Checks the promises of ParallelMap: results in item order, a bounded number of operations at
 * once, and no new work after cancellation. The operations meet through atomics, a condition
 * variable or the context itself, so the checks do not depend on lucky timing alone.
 */
#include "validate/parallel_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace ovpolicy::validate {
namespace {

TEST(ParallelMapTest, EmptyListRunsNothing) {
  std::vector<int> items;
  int calls = 0;
  auto out = ParallelMap(trace::Context(), items, [&](int) {
    ++calls;
    return std::vector<int>{1};
  });
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(calls, 0);
}

// Delays of 0 to 3999 microseconds make items finish out of order, while the fixed seed keeps the
// delays the same on each run.
TEST(ParallelMapTest, ItemOrderUnderRandomDelaysAndAtMostEightAtOnce) {
  std::vector<int> items(60);
  std::vector<int> delays(items.size());
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i] = static_cast<int>(i);
    delays[i] = static_cast<int>(rng() % 4000);
  }
  std::atomic<int> running{0}, peak{0};
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  std::set<std::thread::id> threads;
  auto out = ParallelMap(trace::Context(), items, [&](int i) {
    int now = ++running;
    // Raises `peak` to `now` unless another thread has already stored more. A failed exchange
    // reloads `p`, so the loop ends once the stored peak is at least `now`.
    for (int p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {}
    {
      std::unique_lock lock(mu);
      threads.insert(std::this_thread::get_id());
      ++started;
      cv.notify_all();
      // The first item waits for a second to start, so two run at once however loaded the
      // machine.
      if (i == 0) cv.wait_for(lock, std::chrono::seconds(20), [&] { return started >= 2; });
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delays[i]));
    --running;
    // Multiples of three return an empty list and the others two results, so the output shows that
    // lists of different lengths are joined in item order: 1, -1, 2, -2, 4, -4 and so on.
    return i % 3 == 0 ? std::vector<int>{} : std::vector<int>{i, -i};
  });
  std::vector<int> want;
  for (int i : items) {
    if (i % 3 != 0) want.insert(want.end(), {i, -i});
  }
  EXPECT_EQ(out, want);
  EXPECT_LE(peak.load(), 8);
  EXPECT_GE(peak.load(), 2);
  EXPECT_LE(threads.size(), 8u);
}

// Item 0 cancels and the other started items wait for that, so each of the at most 8 workers runs
// about one operation and the rest of the 40 items are skipped.
TEST(ParallelMapTest, CancelledContextYieldsNothingForItemsNotStarted) {
  auto cancellable = trace::Context().WithCancel();
  std::vector<int> items(40);
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = static_cast<int>(i);
  std::atomic<int> calls{0};
  auto out = ParallelMap(cancellable.Ctx, items, [&](int i) {
    ++calls;
    // Those started with the first wait for its cancel, so none starts after them.
    if (i == 0)
      cancellable.Cancel();
    else
      (void)cancellable.Ctx.Wait(std::chrono::seconds(20));
    return std::vector<int>{i};
  });
  EXPECT_LT(calls.load(), 40);
  EXPECT_EQ(out.size(), static_cast<std::size_t>(calls.load()));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], 0);

  // A context that is already stopped runs no operation at all.
  std::vector<int> none =
      ParallelMap(cancellable.Ctx, items, [&](int i) { return std::vector<int>{i}; });
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace ovpolicy::validate
