#include "sync/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <stop_token>
#include <thread>

namespace ovpolicy::sync {
namespace {

// Whether another thread can take the mutex right now.
bool FreeForAnotherThread(Mutex& mu) {
  bool took = false;
  std::thread other([&] {
    if (mu.TryLock()) {
      took = true;
      mu.Unlock();
    }
  });
  other.join();
  return took;
}

TEST(MutexLock, HoldsTheMutexForItsScopeAndGivesItUpInBetween) {
  Mutex mu;
  {
    MutexLock lock(mu);
    EXPECT_FALSE(FreeForAnotherThread(mu));
    lock.Unlock();
    EXPECT_TRUE(FreeForAnotherThread(mu));
    lock.Lock();
    EXPECT_FALSE(FreeForAnotherThread(mu));
  }
  EXPECT_TRUE(FreeForAnotherThread(mu));
}

// Starts a thread that sets `ready` under `mu` and then notifies `cv`.
template <class Cv>
std::thread StartSetter(Mutex& mu, Cv& cv, bool& ready) {
  return std::thread([&] {
    MutexLock lock(mu);
    ready = true;
    cv.notify_one();
  });
}

TEST(MutexLock, WaitGivesTheMutexUpUntilNotified) {
  Mutex mu;
  std::condition_variable cv;
  bool ready = false;  // guarded by mu
  MutexLock lock(mu);
  // The setter needs the mutex, so it can only run once the wait has given it up.
  std::thread setter = StartSetter(mu, cv, ready);
  while (!ready) lock.Wait(cv);
  EXPECT_FALSE(FreeForAnotherThread(mu));
  lock.Unlock();
  setter.join();
}

TEST(MutexLock, TimedWaitsReportAPassedDeadline) {
  Mutex mu;
  std::condition_variable cv;
  MutexLock lock(mu);
  EXPECT_FALSE(lock.WaitUntil(cv, std::chrono::steady_clock::now() - std::chrono::seconds(1)));
  EXPECT_FALSE(lock.WaitFor(cv, std::chrono::seconds(0)));
  // The lock is held again after a wait that timed out.
  EXPECT_FALSE(FreeForAnotherThread(mu));
}

TEST(MutexLock, AStopWaitEndsOnANotificationOrOnTheStop) {
  Mutex mu;
  std::condition_variable_any cv;
  std::stop_source stop;
  bool ready = false;  // guarded by mu
  {
    MutexLock lock(mu);
    std::thread setter = StartSetter(mu, cv, ready);  // runs once the wait gives the mutex up
    while (!ready) EXPECT_TRUE(lock.Wait(cv, stop.get_token()));
    lock.Unlock();
    setter.join();
  }
  // A stop requested from another thread wakes the waiter, which then holds the lock again. The
  // stopper needs the mutex, so it can only request the stop while the waiter waits.
  {
    MutexLock lock(mu);
    std::thread stopper([&] {
      MutexLock held(mu);
      stop.request_stop();
    });
    while (lock.Wait(cv, stop.get_token())) {
      EXPECT_FALSE(stop.stop_requested()) << "a wait that saw the stop reported a notification";
    }
    EXPECT_TRUE(stop.stop_requested());
    EXPECT_FALSE(FreeForAnotherThread(mu));
    lock.Unlock();
    stopper.join();
  }
  // Once the stop is requested a wait returns at once.
  MutexLock lock(mu);
  EXPECT_FALSE(lock.Wait(cv, stop.get_token()));
}

}  // namespace
}  // namespace ovpolicy::sync
