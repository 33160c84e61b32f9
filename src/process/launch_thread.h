// The thread that forks child processes while a command runs. A child's parent-death signal
// (which kills it when the program dies, even by SIGKILL) follows the thread that forked it, not
// the process: a child forked by a worker thread would die when that worker ends. While a
// LaunchThread exists, Spawn forks on it.
#pragma once

#include <condition_variable>
#include <functional>
#include <thread>
#include "sync/mutex.h"

// Thread-safety: made and destroyed by one thread; Spawn hands it work from any thread.
namespace ovpolicy::process {

/// Forks every child of the process for as long as it exists.
class LaunchThread {
 public:
  /// Starts the thread and makes it the process's launch thread.
  LaunchThread();
  /// Stops being the launch thread and joins the thread.
  ~LaunchThread();
  LaunchThread(const LaunchThread&) = delete;
  LaunchThread& operator=(const LaunchThread&) = delete;

 private:
  friend bool RunOnLaunchThread(const std::function<void()>& job);
  void Do(const std::function<void()>& job);
  void Loop();

  sync::Mutex mu_;  // guards job_, done_ and stop_
  std::condition_variable cv_;
  const std::function<void()>* job_ OV_GUARDED_BY(mu_) = nullptr;
  bool done_ OV_GUARDED_BY(mu_) = false;
  bool stop_ OV_GUARDED_BY(mu_) = false;
  LaunchThread* previous_ = nullptr;
  std::thread thread_;
};

/// Runs `job` on the process's launch thread and waits for it; false, without running it, when
/// there is none.
bool RunOnLaunchThread(const std::function<void()>& job);

}  // namespace ovpolicy::process
