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
  TimerService ts;
  std::mutex mu;
  std::vector<int> order;
  Signal done;
  auto record = [&](int n) {
    return [&, n] {
      std::lock_guard<std::mutex> lock(mu);
      order.push_back(n);
      if (order.size() == 3) done.Fire();
    };
  };
  ts.After(60ms, record(1));
  ts.After(20ms, record(2));
  ts.After(40ms, record(3));
  ASSERT_TRUE(done.WaitFor(5s));
  EXPECT_EQ(order, (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(ts.Pending(), 0u);
}

TEST(TimerService, CancelledTimerNeverRuns) {
  TimerService ts;
  std::atomic<int> ran{0};
  Signal later;
  const auto id = ts.After(10ms, [&] { ran += 1; });
  ts.After(50ms, [&] { later.Fire(); });
  EXPECT_TRUE(ts.Cancel(id));
  ASSERT_TRUE(later.WaitFor(5s));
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
      ts.After(std::chrono::milliseconds(i % 50), [&] {
        if (ran.fetch_add(1) + 1 == 10000) all.Fire();
      });
    }
    EXPECT_LE(ThreadCount(), before + 1);
    ASSERT_TRUE(all.WaitFor(10s));
    EXPECT_EQ(ts.Pending(), 0u);
  }
  EXPECT_EQ(ThreadCount(), before);
}

TEST(TimerService, CallbackMaySchedule) {
  TimerService ts;
  Signal second;
  ts.After(1ms, [&] { ts.After(1ms, [&] { second.Fire(); }); });
  EXPECT_TRUE(second.WaitFor(5s));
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
  const int held = ThreadCount();
  a.reset();
  b.reset();
  EXPECT_EQ(ThreadCount(), held - 1);  // the last holder's release joined the thread
}

}  // namespace
}  // namespace ovpolicy::plugrine
