// The timer thread: order, cancellation, and callbacks due before and after an idle look.
#include "skeinet/timer_queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "sync/mutex.h"

namespace ovpolicy::skeinet {
namespace {

using namespace std::chrono_literals;

// The callbacks that ran, in order; `All` is set once `want` of them have.
class Log {
 public:
  explicit Log(size_t want = 0) : want_(want) {}
  void Add(int v) OV_EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    ran_.push_back(v);
    if (ran_.size() == want_) All.Set();
  }
  std::vector<int> Ran() OV_EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    return ran_;
  }
  Event All;

 private:
  sync::Mutex mu_;
  std::vector<int> ran_ OV_GUARDED_BY(mu_);
  const size_t want_;
};

TEST(TimerQueueTest, RunsInDeadlineOrderAndSkipsCancelled) {
  Log log;  // outlives the queue, whose thread may still be inside a callback
  TimerQueue q(TimerQueue::Time::Manual);
  const auto now = q.Now();
  q.Schedule(now + 60ms, [&] { log.Add(3); });
  const TimerQueue::Id dropped = q.Schedule(now + 20ms, [&] { log.Add(99); });
  q.Schedule(now + 40ms, [&] { log.Add(2); });
  q.Schedule(now + 10ms, [&] { log.Add(1); });
  EXPECT_TRUE(q.Cancel(dropped));
  EXPECT_FALSE(q.Cancel(dropped));
  q.Advance(10ms);
  EXPECT_EQ(log.Ran(), (std::vector<int>{1}));
  q.Advance(50ms);
  EXPECT_EQ(log.Ran(), (std::vector<int>{1, 2, 3}));
}

TEST(TimerQueueTest, EarlyCallbackWakesASleepingThreadAndLateOneStillRunsOnTime) {
  Log log;  // outlives the queue, whose thread may still be inside a callback
  TimerQueue q(TimerQueue::Time::Manual);
  // The thread sleeps towards its idle look, which a far deadline does not bring nearer; a
  // callback due sooner must wake it, and one due just after an idle look must not wait for a
  // second look.
  const auto start = q.Now();
  q.Schedule(start + 1h, [&] { log.Add(0); });
  EXPECT_EQ(q.SleepingUntil(), start + TimerQueue::idleTick);
  const auto early = start + 30ms;
  Clock::time_point earlyAt{};
  q.Schedule(early, [&] {
    earlyAt = q.Now();
    log.Add(1);
  });
  EXPECT_EQ(q.SleepingUntil(), early);  // woken, it sleeps until the early one is due
  const auto late = early + TimerQueue::idleTick + 70ms;
  Clock::time_point lateAt{};
  q.Schedule(late, [&] {
    lateAt = q.Now();
    log.Add(2);
  });
  q.Advance(30ms);
  EXPECT_EQ(earlyAt, early);
  EXPECT_EQ(q.SleepingUntil(), early + TimerQueue::idleTick);  // its next idle look
  q.Advance(TimerQueue::idleTick);
  EXPECT_EQ(q.SleepingUntil(), late);  // the look found the late one due before the next
  q.Advance(70ms);
  EXPECT_EQ(lateAt, late);
  EXPECT_EQ(log.Ran(), (std::vector<int>{1, 2}));
}

TEST(TimerQueueTest, IdleThreadFindsACallbackScheduledWithoutWakingIt) {
  Log log;  // outlives the queue, whose thread may still be inside a callback
  TimerQueue q(TimerQueue::Time::Manual);
  const auto start = q.Now();
  EXPECT_EQ(q.SleepingUntil(), start + TimerQueue::idleTick);  // idle: asleep until its look
  const auto due = start + TimerQueue::idleTick + 200ms;
  Clock::time_point ranAt{};
  q.Schedule(due, [&] {
    ranAt = q.Now();
    log.Add(1);
  });
  EXPECT_EQ(q.SleepingUntil(), start + TimerQueue::idleTick);
  q.Advance(TimerQueue::idleTick);
  EXPECT_EQ(q.SleepingUntil(), due);
  q.Advance(200ms);
  EXPECT_EQ(ranAt, due);
  EXPECT_EQ(log.Ran(), std::vector<int>{1});
}

TEST(TimerQueueTest, SteadyTimeRunsACallbackWhenItIsDue) {
  Log log(1);
  TimerQueue q;
  const auto due = Clock::now() + 20ms;
  Clock::time_point ranAt{};
  q.Schedule(due, [&] {
    ranAt = Clock::now();
    log.Add(1);
  });
  ASSERT_TRUE(log.All.Wait(Clock::now() + 30s));
  EXPECT_GE(ranAt, due);
}

TEST(TimerQueueTest, StopDropsPendingCallbacks) {
  Log log;
  {
    TimerQueue q(TimerQueue::Time::Manual);
    q.Schedule(q.Now() + 50ms, [&] { log.Add(1); });
    q.Advance(49ms);
  }  // joined: nothing runs after this
  EXPECT_TRUE(log.Ran().empty());
}

}  // namespace
}  // namespace ovpolicy::skeinet
