#include "internal/providerschema/worker_pool.h"

#include <algorithm>
#include <condition_variable>
#include <stop_token>
#include <thread>

#include "sync/mutex.h"

namespace ovpolicy::internal::providerschema {
namespace {

// An unbuffered queue of indices: a send returns once a receiver took the index, or fails
// once `ctx` is done.
class Handoff {
 public:
  explicit Handoff(const trace::Context& ctx)
      : ctx_(ctx), wake_(ctx.StopToken(), [this] {
          sync::MutexLock lock(mu_);
          cv_.notify_all();
        }) {}

  bool Send(std::size_t index) {
    sync::MutexLock lock(mu_);
    slot_ = index;
    cv_.notify_all();
    while (slot_ && !ctx_.Done()) {
      if (ctx_.Deadline()) {
        lock.WaitUntil(cv_, *ctx_.Deadline());
      } else {
        lock.Wait(cv_);
      }
    }
    const bool taken = !slot_;
    slot_.reset();
    return taken;
  }

  void Close() {
    sync::MutexLock lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  std::optional<std::size_t> Receive() {
    sync::MutexLock lock(mu_);
    while (!slot_ && !closed_) lock.Wait(cv_);
    if (!slot_) return std::nullopt;
    const std::size_t index = *slot_;
    slot_.reset();
    cv_.notify_all();
    return index;
  }

 private:
  const trace::Context& ctx_;
  sync::Mutex mu_;
  std::condition_variable cv_;
  std::optional<std::size_t> slot_ OV_GUARDED_BY(mu_);
  bool closed_ OV_GUARDED_BY(mu_) = false;
  std::stop_callback<std::function<void()>> wake_;
};

}  // namespace

PoolOutcome RunPool(
    const trace::Context& ctx, std::size_t n,
    const std::function<std::optional<errors::Error>(const trace::Context&, std::size_t)>& work) {
  trace::Cancellable child = ctx.WithCancel();
  PoolOutcome out;
  out.Errors.resize(n);
  out.Failed.assign(n, false);
  sync::Mutex failMu;  // orders the cancel with the check of whether it already fired
  Handoff queue(child.Ctx);
  std::vector<std::thread> workers;
  const std::size_t count = std::min(n, kMaxPoolWorkers);
  workers.reserve(count);
  for (std::size_t w = 0; w < count; ++w) {
    workers.emplace_back([&] {
      while (auto index = queue.Receive()) {
        if (auto done = child.Ctx.Err()) {
          out.Errors[*index] = done;
          continue;
        }
        std::optional<errors::Error> err = work(child.Ctx, *index);
        if (!err) continue;
        sync::MutexLock lock(failMu);
        const bool byCancel = errors::Is(*err, errors::Kind::Cancelled) ||
                              errors::Is(*err, errors::Kind::DeadlineExceeded);
        if (!(byCancel && child.Ctx.Done())) {
          out.Failed[*index] = true;
          child.Cancel();
        }
        out.Errors[*index] = std::move(err);
      }
    });
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!queue.Send(i) || child.Ctx.Done()) break;
  }
  queue.Close();
  for (std::thread& t : workers) t.join();
  child.Cancel();
  return out;
}

}  // namespace ovpolicy::internal::providerschema
