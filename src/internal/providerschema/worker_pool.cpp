#include "internal/providerschema/worker_pool.h"

#include <algorithm>
#include <condition_variable>
#include <stop_token>

#include "sync/mutex.h"
#include "workpool/pool.h"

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
  // The feed stops handing out indices after the first real failure; every index runs under a
  // context of its own that only the failure of a lower index (or the caller) cancels. The
  // lowest failure decides the outcome, so a higher one never cuts a lower fetch short: the
  // result is the same whichever release fails first.
  trace::Cancellable feed = ctx.WithCancel();
  std::vector<trace::Cancellable> runs;
  runs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) runs.push_back(ctx.WithCancel());
  PoolOutcome out;
  out.Errors.resize(n);
  out.Failed.assign(n, false);
  sync::Mutex failMu;  // orders each cancel with the check of whether it already fired
  Handoff queue(feed.Ctx);
  std::vector<workpool::Task> workers;
  const std::size_t count = std::min(n, kMaxPoolWorkers);
  workers.reserve(count);
  for (std::size_t w = 0; w < count; ++w) {
    workers.emplace_back([&] {
      while (auto index = queue.Receive()) {
        const trace::Context& run = runs[*index].Ctx;
        if (auto done = run.Err()) {
          out.Errors[*index] = done;
          continue;
        }
        std::optional<errors::Error> err = work(run, *index);
        if (!err) continue;
        sync::MutexLock lock(failMu);
        const bool byCancel = errors::Is(*err, errors::Kind::Cancelled) ||
                              errors::Is(*err, errors::Kind::DeadlineExceeded);
        if (!(byCancel && run.Done())) {
          out.Failed[*index] = true;
          feed.Cancel();
          for (std::size_t j = *index + 1; j < n; ++j) runs[j].Cancel();
        }
        out.Errors[*index] = std::move(err);
      }
    });
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!queue.Send(i) || feed.Ctx.Done()) break;
  }
  queue.Close();
  for (workpool::Task& t : workers) t.Join();
  feed.Cancel();
  for (trace::Cancellable& r : runs) r.Cancel();
  return out;
}

}  // namespace ovpolicy::internal::providerschema
