#include "policy/runtime/framework/graph/thread_pool.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>

namespace ovpolicy::policy::runtime::framework::graph {

namespace {

constexpr std::uintptr_t kUnknown = ~std::uintptr_t{0};

// The lowest address of the calling thread's stack, learnt on its first question (`kUnknown`
// when its extent cannot be learnt, so that nothing counts as left).
std::uintptr_t StackLow() {
  thread_local std::uintptr_t low = 0;
  if (low != 0) return low;
  low = kUnknown;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return low;
  void* addr = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr) {
    low = reinterpret_cast<std::uintptr_t>(addr);
  }
  pthread_attr_destroy(&attr);
  return low;
}

}  // namespace

std::size_t ThreadPool::StackLeft() {
  const std::uintptr_t low = StackLow();
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  return here > low ? here - low : 0;
}

ThreadPool& ThreadPool::Shared() {
  static ThreadPool pool;
  return pool;
}

ThreadPool::~ThreadPool() {
  std::thread watcher;
  {
    sync::MutexLock lock(watchMu_);
    watchStop_ = true;
    watchCv_.notify_all();
    watcher.swap(watcher_);
  }
  if (watcher.joinable()) watcher.join();
  std::vector<Worker*> workers;
  {
    sync::MutexLock lock(mu_);
    stopping_ = true;
    for (Worker* w : idle_) w->Cv.notify_one();
    idle_.clear();
    workers.swap(all_);
    workers.insert(workers.end(), finished_.begin(), finished_.end());
    finished_.clear();
  }
  // Busy threads end their lease first: nothing lent runs once the pool is gone.
  for (Worker* w : workers) {
    pthread_join(w->Thread, nullptr);
    delete w;
  }
}

bool ThreadPool::Lend(Lease& lease) {
  Reap();
  sync::MutexLock lock(mu_);
  if (stopping_) return false;
  if (!idle_.empty()) {
    Worker* w = idle_.back();
    idle_.pop_back();
    w->Lease = &lease;
    w->Cv.notify_one();
    return true;
  }
  auto* w = new Worker;
  w->Pool = this;
  w->Lease = &lease;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete w;
    return false;
  }
  bool ok = pthread_attr_setstacksize(&attr, kStackSize) == 0 &&
            pthread_create(&w->Thread, &attr, &ThreadPool::ThreadMain, w) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) {
    delete w;
    return false;
  }
  // The new thread waits for mu_ before it looks at the pool, so it finds itself in all_.
  all_.push_back(w);
  ++started_;
  return true;
}

void* ThreadPool::ThreadMain(void* worker) {
  auto* w = static_cast<Worker*>(worker);
  w->Pool->Loop(w);
  return nullptr;
}

void ThreadPool::Loop(Worker* w) {
  sync::MutexLock lock(mu_);
  for (;;) {
    while (w->Lease == nullptr && !stopping_) lock.Wait(w->Cv);
    Lease* lease = w->Lease;
    if (!lease) return;  // stopping, and parked: the destructor joins us
    w->Begun = true;
    lock.Unlock();
    lease->Work();
    lock.Lock();
    w->Lease = nullptr;
    w->Begun = false;
    bool keep = !stopping_ && idle_.size() < kMaxIdle;
    if (keep) idle_.push_back(w);
    // Parked before the lender hears back, so its next lease finds this thread idle.
    lock.Unlock();
    lease->Returned();
    lock.Lock();
    if (!keep) {
      if (!stopping_) {
        all_.erase(std::find(all_.begin(), all_.end(), w));
        finished_.push_back(w);
      }
      return;
    }
  }
}

bool ThreadPool::Revoke(const Lease& lease) {
  sync::MutexLock lock(mu_);
  for (Worker* w : all_) {
    if (w->Lease != &lease || w->Begun) continue;
    // Not woken yet, or woken and still waiting for mu_: it finds no lease and parks again.
    w->Lease = nullptr;
    idle_.push_back(w);
    return true;
  }
  return false;
}

bool ThreadPool::Post(Offer& offer) {
  sync::MutexLock lock(watchMu_);
  if (watchStop_ || watcherFailed_) return false;
  for (const auto& [o, seen] : offers_) {
    if (o == &offer) return true;
  }
  offers_.emplace_back(&offer, kPosted);
  if (!watcher_.joinable()) {
    try {
      watcher_ = std::thread([this] { Watch(); });
    } catch (const std::system_error&) {
      watcherFailed_ = true;
      offers_.pop_back();
      return false;
    }
  } else if (watcherParked_) {
    watchCv_.notify_one();
  }
  return true;
}

void ThreadPool::Withdraw(const Offer& offer) {
  sync::MutexLock lock(watchMu_);
  auto it = std::find_if(offers_.begin(), offers_.end(),
                         [&offer](const auto& o) { return o.first == &offer; });
  if (it != offers_.end()) offers_.erase(it);
  while (inStale_ == &offer) lock.Wait(staleCv_);
}

void ThreadPool::Watch() {
  sync::MutexLock lock(watchMu_);
  int idle = 0;
  while (!watchStop_) {
    if (offers_.empty() && idle >= kIdleTicks) {
      // Nothing posted for a while: park until an offer comes, at the cost of one wake-up.
      watcherParked_ = true;
      while (offers_.empty() && !watchStop_) lock.Wait(watchCv_);
      watcherParked_ = false;
      idle = 0;
      continue;
    }
    // Only the pool's end notifies a ticking watcher; an early wake-up shortens one tick.
    (void)lock.WaitFor(watchCv_, kTick);
    if (watchStop_) break;
    if (offers_.empty()) {
      ++idle;
      continue;
    }
    idle = 0;
    // An offer seen at the previous tick too has waited at least a whole tick. Each is taken
    // off the list and called without the lock (it takes its walk's), one at a time, so that
    // Withdraw can wait for the one being called.
    for (auto& o : offers_) o.second = o.second == kPosted ? kSeen : kDue;
    for (;;) {
      auto it = std::find_if(offers_.begin(), offers_.end(),
                             [](const auto& o) { return o.second == kDue; });
      if (it == offers_.end()) break;
      Offer* offer = it->first;
      offers_.erase(it);
      inStale_ = offer;
      lock.Unlock();
      offer->Stale();
      lock.Lock();
      inStale_ = nullptr;
      staleCv_.notify_all();
    }
  }
}

void ThreadPool::Reap() {
  std::vector<Worker*> done;
  {
    sync::MutexLock lock(mu_);
    if (finished_.empty()) return;
    done.swap(finished_);
  }
  for (Worker* w : done) {
    pthread_join(w->Thread, nullptr);
    delete w;
  }
}

std::size_t ThreadPool::Started() const {
  sync::MutexLock lock(mu_);
  return started_;
}

std::size_t ThreadPool::Idle() const {
  sync::MutexLock lock(mu_);
  return idle_.size();
}

}  // namespace ovpolicy::policy::runtime::framework::graph
