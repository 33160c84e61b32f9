// The runner's guard against a case that never ends: past a bound the case has hung, and the
// runner says so and exits with a failure instead of waiting forever.
#pragma once

#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>
#include "sync/mutex.h"

namespace ovpolicy::casetest {

// Thread-safety: Arm and Disarm from the thread that runs the cases; the watch runs on a thread
// of its own, joined by the destructor.
class CaseWatchdog {
 public:
  /// Starts the watch; a case armed for longer than `bound` ends the process with exit code 1.
  explicit CaseWatchdog(std::chrono::milliseconds bound);
  /// Stops the watch and joins its thread.
  ~CaseWatchdog();
  CaseWatchdog(const CaseWatchdog&) = delete;
  CaseWatchdog& operator=(const CaseWatchdog&) = delete;

  /// Starts the bound for the case at `path`.
  void Arm(const std::string& path);
  /// Ends the bound of the current case.
  void Disarm();

 private:
  void Watch();

  const std::chrono::milliseconds bound_;
  sync::Mutex mu_;
  std::condition_variable cv_;
  bool stop_ OV_GUARDED_BY(mu_) = false;
  bool armed_ OV_GUARDED_BY(mu_) = false;
  std::string path_ OV_GUARDED_BY(mu_);
  std::chrono::steady_clock::time_point deadline_ OV_GUARDED_BY(mu_);
  std::thread thread_;
};

}  // namespace ovpolicy::casetest
