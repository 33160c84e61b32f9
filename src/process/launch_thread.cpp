/*
 * Passes jobs one at a time to a dedicated thread and blocks the caller until each has run. gMu is
 * taken before mu_ and held for the whole job, so a job must not call RunOnLaunchThread itself.
 */
#include "process/launch_thread.h"
#include "sync/mutex.h"

namespace ovpolicy::process {
namespace {

sync::Mutex gMu;  // guards gCurrent; held while a job runs, so jobs take turns
LaunchThread* gCurrent OV_GUARDED_BY(gMu) = nullptr;  // the process's launch thread

}  // namespace

// thread_ is declared last, so the mutex, condition variable and flags exist before Loop uses
// them.
LaunchThread::LaunchThread() : thread_([this] { Loop(); }) {
  sync::MutexLock lock(gMu);
  previous_ = gCurrent;
  gCurrent = this;
}

LaunchThread::~LaunchThread() {
  {
    sync::MutexLock lock(gMu);  // waits for a job in progress
    // The launch thread replaced at construction takes over again, so nested ones must end in
    // reverse order.
    gCurrent = previous_;
  }
  {
    sync::MutexLock lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void LaunchThread::Do(const std::function<void()>& job) {
  sync::MutexLock lock(mu_);
  job_ = &job;
  done_ = false;
  cv_.notify_all();
  while (!done_) lock.Wait(cv_);
  job_ = nullptr;
}

void LaunchThread::Loop() {
  sync::MutexLock lock(mu_);
  while (true) {
    while (!stop_ && (job_ == nullptr || done_)) lock.Wait(cv_);
    if (job_ != nullptr && !done_) {
      const std::function<void()>* job = job_;
      lock.Unlock();
      (*job)();
      lock.Lock();
      done_ = true;
      cv_.notify_all();
      continue;
    }
    if (stop_) return;
  }
}

bool RunOnLaunchThread(const std::function<void()>& job) {
  sync::MutexLock lock(gMu);
  if (gCurrent == nullptr) return false;
  gCurrent->Do(job);
  return true;
}

}  // namespace ovpolicy::process
