/*
 * Drives the timer service through its public calls, on manual time where order and exact
 * deadlines matter and on steady time where the thread must wake by itself. Manual tests step the
 * clock with Advance, which returns after the due callbacks have run, so they can assert straight
 * away. Steady tests that expect a callback wait on a Signal for up to 30 s instead. Two tests
 * also compare thread counts before and after a service ends.
 */
#include "plugrine/timer_service.h"

#include <gtest/gtest.h>

#include "plugrine/brokertest/threads.h"

#include <atomic>
#include <fstream>
#include <string>

#include "plugrine/grpc_broker_signal.h"

namespace ovpolicy::plugrine {
namespace {

using namespace std::chrono_literals;

using brokertest::SettledThreadCount;
using brokertest::ThreadCount;

TEST(TimerService, RunsInDeadlineOrderNotSchedulingOrder) {
  TimerService ts(TimerService::Time::Manual);
  std::mutex mu;
  std::vector<int> order;
  auto record = [&](int n) {
    // `n` is copied because it is a parameter that is gone once `record` returns; `mu` and `order`
    // outlive the callbacks.
    return [&, n] {
      std::lock_guard<std::mutex> lock(mu);
      order.push_back(n);
    };
  };
  // Scheduling order would give 1, 2, 3; the deadlines 20, 40 and 60 ms give 2, 3, 1.
  ts.After(60ms, record(1));
  ts.After(20ms, record(2));
  ts.After(40ms, record(3));
  const auto ran = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return order;
  };
  ts.Advance(19ms);
  EXPECT_EQ(ran(), std::vector<int>{});
  // The clock now stands at exactly 20 ms, so a deadline equal to the current time counts as due.
  ts.Advance(1ms);
  EXPECT_EQ(ran(), std::vector<int>{2});
  EXPECT_EQ(ts.Pending(), 2u);
  ts.Advance(40ms);
  EXPECT_EQ(ran(), (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(ts.Pending(), 0u);
}

TEST(TimerService, SteadyTimeRunsTimersOnItsOwn) {
  TimerService ts;
  Signal done;
  const auto start = TimerService::Clock::now();
  ts.After(20ms, [&] { done.Fire(); });
  ASSERT_TRUE(done.WaitFor(30s));
  // Only the lower bound is checked, since a busy machine may run the callback late.
  EXPECT_GE(TimerService::Clock::now() - start, 20ms);
}

TEST(TimerService, CancelledTimerNeverRuns) {
  TimerService ts(TimerService::Time::Manual);
  std::atomic<int> ran{0}, later{0};
  const auto id = ts.After(10ms, [&] { ran += 1; });
  // This second timer proves that Advance really passed 10 ms and ran callbacks, so a zero in
  // `ran` means cancelled and not merely waiting.
  ts.After(50ms, [&] { later += 1; });
  EXPECT_TRUE(ts.Cancel(id));
  ts.Advance(50ms);
  EXPECT_EQ(later.load(), 1);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_FALSE(ts.Cancel(id));  // already gone
}

TEST(TimerService, TenThousandTimersShareOneThread) {
  const int before = SettledThreadCount();
  std::atomic<int> ran{0};
  Signal all;
  {
    TimerService ts;
    for (int i = 0; i < 10000; ++i) {
      // The delays run from 0 to 49 ms, 200 timers on each.
      ts.After(std::chrono::milliseconds(i % 50), [&] {
        // fetch_add returns the old count, so only the last callback sees 9999 + 1 and fires.
        if (ran.fetch_add(1) + 1 == 10000) all.Fire();
      });
    }
    EXPECT_LE(ThreadCount(), before + 1);
    ASSERT_TRUE(all.WaitFor(30s));
    EXPECT_EQ(ts.Pending(), 0u);
  }
  EXPECT_LE(brokertest::ThreadCountFallsTo(before), before);
}

TEST(TimerService, CallbackMaySchedule) {
  TimerService ts;
  Signal second;
  ts.After(1ms, [&] { ts.After(1ms, [&] { second.Fire(); }); });
  EXPECT_TRUE(second.WaitFor(30s));
  // On manual time a timer made by a callback waits for its own deadline.
  TimerService manual(TimerService::Time::Manual);
  std::atomic<int> runs{0};
  manual.After(1ms, [&] {
    runs += 1;
    manual.After(1ms, [&] { runs += 1; });
  });
  // The inner timer is made when the clock reads 1 ms, so it is due at 2 ms and needs the second
  // Advance.
  manual.Advance(1ms);
  EXPECT_EQ(runs.load(), 1);
  manual.Advance(1ms);
  EXPECT_EQ(runs.load(), 2);
}

TEST(TimerService, DestructionDropsWaitingTimers) {
  std::atomic<int> ran{0};
  {
    TimerService ts;
    ts.After(1h, [&] { ran += 1; });
    EXPECT_EQ(ts.Pending(), 1u);
  }
  EXPECT_EQ(ran.load(), 0);
}

TEST(TimerService, SharedIsOneServiceWhileHeld) {
  auto a = TimerService::Shared();
  auto b = TimerService::Shared();
  EXPECT_EQ(a.get(), b.get());
  // Counted while the service lives, so its thread is included and must be gone from the later
  // count.
  const int held = ThreadCount();
  a.reset();
  b.reset();
  // The last holder's release joined the thread.
  EXPECT_LE(brokertest::ThreadCountFallsTo(held - 1), held - 1);
}

}  // namespace
}  // namespace ovpolicy::plugrine
