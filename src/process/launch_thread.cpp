#include "process/launch_thread.h"

namespace ovpolicy::process {
namespace {

std::mutex gMu;                    // guards gCurrent; held while a job runs, so jobs take turns
LaunchThread* gCurrent = nullptr;  // the process's launch thread

}  // namespace

LaunchThread::LaunchThread() : thread_([this] { Loop(); }) {
  std::lock_guard<std::mutex> lock(gMu);
  previous_ = gCurrent;
  gCurrent = this;
}

LaunchThread::~LaunchThread() {
  {
    std::lock_guard<std::mutex> lock(gMu);  // waits for a job in progress
    gCurrent = previous_;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void LaunchThread::Do(const std::function<void()>& job) {
  std::unique_lock<std::mutex> lock(mu_);
  job_ = &job;
  done_ = false;
  cv_.notify_all();
  cv_.wait(lock, [this] { return done_; });
  job_ = nullptr;
}

void LaunchThread::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    cv_.wait(lock, [this] { return stop_ || (job_ != nullptr && !done_); });
    if (job_ != nullptr && !done_) {
      const std::function<void()>* job = job_;
      lock.unlock();
      (*job)();
      lock.lock();
      done_ = true;
      cv_.notify_all();
      continue;
    }
    if (stop_) return;
  }
}

bool RunOnLaunchThread(const std::function<void()>& job) {
  std::lock_guard<std::mutex> lock(gMu);
  if (gCurrent == nullptr) return false;
  gCurrent->Do(job);
  return true;
}

}  // namespace ovpolicy::process
