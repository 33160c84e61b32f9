#include "casetest/watchdog.h"

#include <unistd.h>

#include <cstdio>

namespace ovpolicy::casetest {

CaseWatchdog::CaseWatchdog(std::chrono::milliseconds bound)
    : bound_(bound), thread_([this] { Watch(); }) {}

CaseWatchdog::~CaseWatchdog() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void CaseWatchdog::Arm(const std::string& path) {
  {
    std::lock_guard lock(mu_);
    armed_ = true;
    path_ = path;
    deadline_ = std::chrono::steady_clock::now() + bound_;
  }
  cv_.notify_all();
}

void CaseWatchdog::Disarm() {
  std::lock_guard lock(mu_);
  armed_ = false;
}

void CaseWatchdog::Watch() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    if (!armed_) {
      cv_.wait(lock);
      continue;
    }
    if (cv_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ && !stop_ &&
        std::chrono::steady_clock::now() >= deadline_) {
      // The case's thread is stuck inside the case: nothing else will report or end it.
      std::fprintf(stderr, "FAIL %s: still running after %lld ms (hung); the runner stops\n",
                   path_.c_str(), static_cast<long long>(bound_.count()));
      std::fflush(stderr);
      ::_exit(1);
    }
  }
}

}  // namespace ovpolicy::casetest
