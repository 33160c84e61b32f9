/*
 * A background thread sleeps on a condition variable, without limit while no case is armed and up
 * to the deadline while one is, and ends the process itself if that deadline passes.
 */
#include "casetest/watchdog.h"
#include "sync/mutex.h"

#include <unistd.h>

#include <cstdio>

namespace ovpolicy::casetest {

// The thread starts here and uses the other members at once, so `thread_` must stay the last one
// declared.
CaseWatchdog::CaseWatchdog(std::chrono::milliseconds bound)
    : bound_(bound), thread_([this] { Watch(); }) {}

CaseWatchdog::~CaseWatchdog() {
  {
    sync::MutexLock lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void CaseWatchdog::Arm(const std::string& path) {
  {
    sync::MutexLock lock(mu_);
    armed_ = true;
    path_ = path;
    deadline_ = std::chrono::steady_clock::now() + bound_;
  }
  cv_.notify_all();
}

void CaseWatchdog::Disarm() {
  sync::MutexLock lock(mu_);
  armed_ = false;
}

void CaseWatchdog::Watch() {
  sync::MutexLock lock(mu_);
  while (!stop_) {
    if (!armed_) {
      lock.Wait(cv_);
      continue;
    }
    // State is read again after the wait: Disarm does not notify, and Arm may have moved the
    // deadline.
    if (!lock.WaitUntil(cv_, deadline_) && armed_ && !stop_ &&
        std::chrono::steady_clock::now() >= deadline_) {
      // The case's thread is stuck inside the case: nothing else will report or end it.
      std::fprintf(stderr, "FAIL %s: still running after %lld ms (hung); the runner stops\n",
                   path_.c_str(), static_cast<long long>(bound_.count()));
      // `_exit` does not flush stdio buffers.
      std::fflush(stderr);
      ::_exit(1);
    }
  }
}

}  // namespace ovpolicy::casetest
