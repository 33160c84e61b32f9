#include "sync/light_mutex.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstddef>
#include <thread>
#include <vector>

namespace ovpolicy::sync {
namespace {

// Threads that take the lock in turn, many at once, each add to a plain counter under it: no
// addition is lost, and the holder is alone (a second holder would see the flag set).
TEST(LightMutexTest, HoldersAreAloneAndNoUpdateIsLost) {
  for (const int threads : {2, 8}) {
    LightMutex mu;
    long long counter = 0;
    bool inside = false;
    int overlaps = 0;
    constexpr int kRounds = 20000;
    {
      std::vector<std::jthread> workers;
      for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
          for (int r = 0; r < kRounds; ++r) {
            LightMutexLock hold(mu);
            if (inside) ++overlaps;
            inside = true;
            ++counter;
            inside = false;
          }
        });
      }
    }
    EXPECT_EQ(counter, static_cast<long long>(threads) * kRounds) << threads;
    EXPECT_EQ(overlaps, 0) << threads;
  }
}

// A hold given up for a stretch and taken again, and a wait that gives the lock up until a
// notification: the waiter sees what the notifier wrote under the lock.
TEST(LightMutexTest, AWaitGivesTheLockUpUntilNotified) {
  LightMutex mu;
  std::condition_variable_any cv;
  int stage = 0;
  std::jthread other([&] {
    LightMutexLock hold(mu);
    while (stage != 1) hold.Wait(cv);
    stage = 2;
    cv.notify_all();
  });
  {
    LightMutexLock hold(mu);
    hold.Unlock();
    hold.Lock();
    stage = 1;
    cv.notify_all();
    while (stage != 2) hold.Wait(cv);
    EXPECT_EQ(stage, 2);
  }
}

}  // namespace
}  // namespace ovpolicy::sync
