#include "workpool/pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <utility>
#include <vector>

#include "sync/mutex.h"

namespace ovpolicy::workpool {

// One pooled thread. Its fields are guarded by the pool's mutex.
struct Worker {
  pthread_t Thread{};
  std::condition_variable Cv;      // a job, the order to end, or the pool's end
  std::condition_variable DoneCv;  // the job has returned
  std::function<void()> Fn;
  bool HasJob = false;  // Fn is set and not yet taken
  bool Done = false;    // the job has returned and its task has not joined it yet
  bool Quit = false;    // joined beyond the idle bound: the thread ends
};

namespace {

// The process's threads. Threads are only ever taken by one task at a time and handed back by
// its join, so a task never waits for another task's thread.
class Pool {
 public:
  static Pool& Shared() {
    static Pool pool;
    return pool;
  }

  Pool() = default;
  // Stops the parked threads and joins every thread started; no task is alive by then.
  ~Pool() {
    std::vector<Worker*> workers;
    {
      sync::MutexLock lock(mu_);
      stopping_ = true;
      for (Worker* w : all_) w->Cv.notify_one();
      idle_.clear();
      workers.swap(all_);
      workers.insert(workers.end(), finished_.begin(), finished_.end());
      finished_.clear();
    }
    for (Worker* w : workers) {
      pthread_join(w->Thread, nullptr);
      delete w;
    }
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Hands `fn` to an idle thread or a new one; nullptr (and `fn` untouched) when none could be
  // had.
  Worker* Take(std::function<void()>& fn) OV_EXCLUDES(mu_) {
    Reap();
    sync::MutexLock lock(mu_);
    if (stopping_) return nullptr;
    if (!idle_.empty()) {
      Worker* w = idle_.back();
      idle_.pop_back();
      w->Fn = std::move(fn);
      w->HasJob = true;
      w->Cv.notify_one();
      return w;
    }
    auto* w = new Worker;
    w->Fn = std::move(fn);
    w->HasJob = true;
    pthread_attr_t attr;
    bool ok = pthread_attr_init(&attr) == 0;
    if (ok) {
      ok = pthread_attr_setstacksize(&attr, kStackSize) == 0 &&
           pthread_create(&w->Thread, &attr, &Pool::ThreadMain, w) == 0;
      pthread_attr_destroy(&attr);
    }
    if (!ok) {
      fn = std::move(w->Fn);
      delete w;
      return nullptr;
    }
    // The new thread takes mu_ before it looks at its job.
    all_.push_back(w);
    ++started_;
    return w;
  }

  // Waits for `w`'s job to return, then parks the thread or, beyond the idle bound, ends it.
  void Join(Worker* w) OV_EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    while (!w->Done) lock.Wait(w->DoneCv);
    w->Done = false;
    if (stopping_) return;  // the pool's end joins it
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(w);
      return;
    }
    w->Quit = true;
    w->Cv.notify_one();
    all_.erase(std::find(all_.begin(), all_.end(), w));
    finished_.push_back(w);
  }

  std::size_t Started() const OV_EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    return started_;
  }

 private:
  static void* ThreadMain(void* worker) {
    Shared().Loop(static_cast<Worker*>(worker));
    return nullptr;
  }

  void Loop(Worker* w) OV_EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    for (;;) {
      while (!w->HasJob && !w->Quit && !stopping_) lock.Wait(w->Cv);
      if (!w->HasJob) return;  // ended: whoever ends it joins it
      std::function<void()> fn = std::move(w->Fn);
      w->Fn = nullptr;
      w->HasJob = false;
      lock.Unlock();
      fn();
      fn = nullptr;  // what the job holds goes before its task hears back
      lock.Lock();
      w->Done = true;
      w->DoneCv.notify_all();
    }
  }

  // Joins the threads ended beyond the idle bound.
  void Reap() OV_EXCLUDES(mu_) {
    std::vector<Worker*> done;
    {
      sync::MutexLock lock(mu_);
      done.swap(finished_);
    }
    for (Worker* w : done) {
      pthread_join(w->Thread, nullptr);
      delete w;
    }
  }

  mutable sync::Mutex mu_;
  bool stopping_ OV_GUARDED_BY(mu_) = false;
  std::size_t started_ OV_GUARDED_BY(mu_) = 0;
  std::vector<Worker*> idle_ OV_GUARDED_BY(mu_);      // parked, most recently joined last
  std::vector<Worker*> all_ OV_GUARDED_BY(mu_);       // every live thread, parked or busy
  std::vector<Worker*> finished_ OV_GUARDED_BY(mu_);  // told to end, not yet joined
};

// What the threads of one RunBounded share.
struct Shared {
  const std::function<void(std::size_t)>* job = nullptr;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  sync::Mutex mu;
  std::exception_ptr error OV_GUARDED_BY(mu);  // the first job's exception

  std::exception_ptr FirstError() {
    sync::MutexLock lock(mu);
    return error;
  }
};

void Drain(Shared& s) {
  for (std::size_t i = s.next.fetch_add(1); i < s.count; i = s.next.fetch_add(1)) {
    if (s.failed.load(std::memory_order_relaxed)) return;
    try {
      (*s.job)(i);
    } catch (...) {
      sync::MutexLock lock(s.mu);
      if (!s.error) s.error = std::current_exception();
      s.failed.store(true, std::memory_order_relaxed);
      return;
    }
  }
}

}  // namespace

Task::Task(std::function<void()> fn) {
  worker_ = Pool::Shared().Take(fn);
  if (worker_ == nullptr) fn();
}

Task::~Task() { Join(); }

Task::Task(Task&& other) noexcept : worker_(std::exchange(other.worker_, nullptr)) {}

Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    Join();
    worker_ = std::exchange(other.worker_, nullptr);
  }
  return *this;
}

void Task::Join() {
  if (worker_ == nullptr) return;
  Pool::Shared().Join(std::exchange(worker_, nullptr));
}

void RunBounded(std::size_t count, std::size_t threads,
                const std::function<void(std::size_t)>& job) {
  const std::size_t n = std::min(count, threads);
  if (n < 2) {
    for (std::size_t i = 0; i < count; ++i) job(i);
    return;
  }
  Shared s;
  s.job = &job;
  s.count = count;
  {
    std::vector<Task> tasks;
    tasks.reserve(n);
    // A task that found no thread drains on the calling thread at once, as the others run.
    for (std::size_t t = 0; t < n; ++t) tasks.emplace_back([&s] { Drain(s); });
  }  // joins them
  if (std::exception_ptr error = s.FirstError()) std::rethrow_exception(error);
}

std::size_t Started() { return Pool::Shared().Started(); }

}  // namespace ovpolicy::workpool
