#include "skeinet/spin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ovpolicy::skeinet {
namespace {

using namespace std::chrono_literals;
using SpinClock = std::chrono::steady_clock;

// Spins again when this test thread itself lost its processor (a loaded machine), so that the
// case checks the ending it is about.
template <class F>
SpinResult SpinUnlessPreempted(F&& done, std::chrono::nanoseconds budget) {
  SpinResult r;
  do {
    r = SpinUntil(done, budget);
  } while (r == SpinResult::Preempted);
  return r;
}

TEST(SpinTest, EndsWithTheConditionTheBudgetOrAPreemption) {
  {  // true at once: no waiting at all
    int calls = 0;
    EXPECT_EQ(SpinUntil([&] { return ++calls > 0; }, 1s), SpinResult::Done);
    EXPECT_EQ(calls, 1);
  }
  {  // made true by another thread
    std::atomic<bool> flag{false};
    std::thread setter([&] { flag.store(true); });
    EXPECT_EQ(SpinUnlessPreempted([&] { return flag.load(); }, 10s), SpinResult::Done);
    setter.join();
  }
  {  // never true: gives up once the budget has passed, not before
    const auto start = SpinClock::now();
    EXPECT_EQ(SpinUnlessPreempted([] { return false; }, 200us), SpinResult::Expired);
    EXPECT_GE(SpinClock::now() - start, 200us);
  }
  {  // a look that loses the processor for longer than a spin step ends the spin at once
    int calls = 0;
    auto slow = [&] {
      if (++calls == 2) std::this_thread::sleep_for(2ms);
      return false;
    };
    EXPECT_EQ(SpinUntil(slow, 10s), SpinResult::Preempted);
    EXPECT_LE(calls, 3);  // one last look after the gap, then it stops
  }
  {  // ... unless the condition holds by then
    int calls = 0;
    auto late = [&] {
      if (++calls == 1) std::this_thread::sleep_for(2ms);
      return calls >= 2;
    };
    EXPECT_EQ(SpinUntil(late, 10s), SpinResult::Done);
  }
}

TEST(SpinGateTest, OpensAfterShortWaitsOnly) {
  struct Case {
    std::chrono::nanoseconds waited;
    bool open;
  };
  const Case cases[] = {{0ns, true},
                        {spinBudget, true},
                        {spinBudget + 1ns, false},
                        {10ms, false},
                        {spinBudget / 2, true}};
  SpinGate gate;
  const auto now = SpinClock::now();
  EXPECT_TRUE(gate.Open(now));
  for (const Case& c : cases) {
    gate.Record(c.waited);
    EXPECT_EQ(gate.Open(now), c.open) << c.waited.count();
  }
}

TEST(SpinGateTest, PreemptionShutsItForLongerEachTimeAndSuccessesShorten) {
  SpinGate gate;
  const auto t0 = SpinClock::now();
  gate.Spun(SpinResult::Expired, t0);  // running out of budget alone does not shut it
  EXPECT_TRUE(gate.Open(t0));
  gate.Spun(SpinResult::Preempted, t0);  // shut for 1 ms
  EXPECT_FALSE(gate.Open(t0 + 900us));
  EXPECT_TRUE(gate.Open(t0 + 1100us));
  const auto t1 = t0 + 2ms;
  gate.Spun(SpinResult::Preempted, t1);  // again: 2 ms
  EXPECT_FALSE(gate.Open(t1 + 1900us));
  EXPECT_TRUE(gate.Open(t1 + 2100us));
  const auto t2 = t1 + 3ms;
  gate.Spun(SpinResult::Done, t2);  // 2 ms halved to 1 ms, then doubled again to 2 ms
  gate.Spun(SpinResult::Preempted, t2);
  EXPECT_FALSE(gate.Open(t2 + 1900us));
  EXPECT_TRUE(gate.Open(t2 + 2100us));
  // A long run of preemptions is capped at a second.
  auto t = t2 + 3ms;
  for (int i = 0; i < 40; ++i) gate.Spun(SpinResult::Preempted, t);
  EXPECT_FALSE(gate.Open(t + 999ms));
  EXPECT_TRUE(gate.Open(t + 1001ms));
}

}  // namespace
}  // namespace ovpolicy::skeinet
