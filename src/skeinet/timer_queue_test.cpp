// The timer thread: order, cancellation, and callbacks due before and after an idle look.
#include "skeinet/timer_queue.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace ovpolicy::skeinet {
namespace {

using namespace std::chrono_literals;

struct Log {
  std::mutex mu;
  std::vector<int> ran;
  Event all;
  size_t want = 0;
  void Add(int v) {
    std::lock_guard lock(mu);
    ran.push_back(v);
    if (ran.size() == want) all.Set();
  }
};

TEST(TimerQueueTest, RunsInDeadlineOrderAndSkipsCancelled) {
  Log log;  // outlives the queue, whose thread may still be inside a callback
  TimerQueue q;
  log.want = 3;
  const auto now = Clock::now();
  q.Schedule(now + 60ms, [&] { log.Add(3); });
  const TimerQueue::Id dropped = q.Schedule(now + 20ms, [&] { log.Add(99); });
  q.Schedule(now + 40ms, [&] { log.Add(2); });
  q.Schedule(now + 10ms, [&] { log.Add(1); });
  EXPECT_TRUE(q.Cancel(dropped));
  EXPECT_FALSE(q.Cancel(dropped));
  ASSERT_TRUE(log.all.Wait(Clock::now() + 2s));
  std::lock_guard lock(log.mu);
  EXPECT_EQ(log.ran, (std::vector<int>{1, 2, 3}));
}

TEST(TimerQueueTest, EarlyCallbackWakesASleepingThreadAndLateOneStillRunsOnTime) {
  Log log;  // outlives the queue, whose thread may still be inside a callback
  TimerQueue q;
  log.want = 2;
  // The thread sleeps towards a far deadline (or its idle look); a callback due sooner must
  // wake it, and one due just after the idle look must not wait for a second look.
  q.Schedule(Clock::now() + 1h, [&] { log.Add(0); });
  std::this_thread::sleep_for(20ms);
  const auto start = Clock::now();
  Clock::time_point earlyAt{};
  q.Schedule(start + 30ms, [&] {
    earlyAt = Clock::now();
    log.Add(1);
  });
  const auto late = start + TimerQueue::idleTick + 100ms;
  Clock::time_point ranAt{};
  q.Schedule(late, [&] {
    ranAt = Clock::now();
    log.Add(2);
  });
  ASSERT_TRUE(log.all.Wait(Clock::now() + TimerQueue::idleTick * 3));
  std::lock_guard lock(log.mu);
  EXPECT_EQ(log.ran, (std::vector<int>{1, 2}));
  EXPECT_LT(earlyAt, start + 500ms);
  EXPECT_GE(ranAt, late);
  EXPECT_LT(ranAt, late + 500ms);
}

TEST(TimerQueueTest, IdleThreadFindsACallbackScheduledWithoutWakingIt) {
  Log log;  // outlives the queue, whose thread may still be inside a callback
  TimerQueue q;
  log.want = 1;
  std::this_thread::sleep_for(20ms);  // idle: asleep until its next look
  const auto due = Clock::now() + TimerQueue::idleTick + 200ms;
  Clock::time_point ranAt{};
  q.Schedule(due, [&] {
    ranAt = Clock::now();
    log.Add(1);
  });
  ASSERT_TRUE(log.all.Wait(Clock::now() + TimerQueue::idleTick * 3));
  EXPECT_GE(ranAt, due);
  EXPECT_LT(ranAt, due + 500ms);
}

TEST(TimerQueueTest, StopDropsPendingCallbacks) {
  Log log;
  {
    TimerQueue q;
    q.Schedule(Clock::now() + 50ms, [&] { log.Add(1); });
  }
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(log.mu);
  EXPECT_TRUE(log.ran.empty());
}

}  // namespace
}  // namespace ovpolicy::skeinet
