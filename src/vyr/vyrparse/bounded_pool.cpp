#include "vyr/vyrparse/bounded_pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "sync/mutex.h"

namespace ovpolicy::vyr::vyrparse {
namespace {

// What the pool's threads share.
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

void* ThreadMain(void* shared) {
  Drain(*static_cast<Shared*>(shared));
  return nullptr;
}

}  // namespace

void RunBounded(std::size_t count, const std::function<void(std::size_t)>& job) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min({count, cores, kMaxPoolThreads});
  if (threads < 2) {
    for (std::size_t i = 0; i < count; ++i) job(i);
    return;
  }
  Shared s;
  s.job = &job;
  s.count = count;
  std::vector<pthread_t> started;
  started.reserve(threads);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    if (pthread_attr_setstacksize(&attr, kPoolStackSize) == 0) {
      for (std::size_t t = 0; t < threads; ++t) {
        pthread_t th;
        if (pthread_create(&th, &attr, &ThreadMain, &s) != 0) break;
        started.push_back(th);
      }
    }
    pthread_attr_destroy(&attr);
  }
  // With no thread started the calling thread does all the work; else it waits for them (its
  // own stack may be smaller than theirs).
  if (started.empty()) Drain(s);
  for (pthread_t th : started) pthread_join(th, nullptr);
  if (std::exception_ptr error = s.FirstError()) std::rethrow_exception(error);
}

}  // namespace ovpolicy::vyr::vyrparse
