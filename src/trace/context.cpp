/*
 * Derives contexts by copying and changing one part, and reports or waits for their end.
 * Cancellation travels through stop tokens, which copies share; deadlines are plain values that
 * derivation can only bring forward. Done and Err look at both on each call, so no timer runs in
 * the background.
 */
#include "trace/context.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace ovpolicy::trace {

Context Context::WithStopToken(std::stop_token token) const {
  Context c = *this;
  c.stop_ = std::move(token);
  return c;
}

Context Context::WithDeadline(Clock::time_point deadline) const {
  Context c = *this;
  if (!c.deadline_ || deadline < *c.deadline_) c.deadline_ = deadline;
  return c;
}

Context Context::WithTracer(Tracer* tracer) const {
  Context c = *this;
  c.tracer_ = tracer;
  // Span ids belong to one tracer, so the old current span would mean nothing to the new one.
  c.span_ = 0;
  return c;
}

namespace {

// The stop source of a cancellable child, stopped also when the parent's token is.
struct CancelState {
  struct Forward {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };
  std::stop_source source;
  std::optional<std::stop_callback<Forward>> link;
};

}  // namespace

Cancellable Context::WithCancel() const {
  auto state = std::make_shared<CancelState>();
  // If the parent's token is already stopped, the callback runs right here and the child starts
  // stopped.
  state->link.emplace(stop_, CancelState::Forward{&state->source});
  Context c = *this;
  c.stop_ = state->source.get_token();
  c.link_ = state;
  // The context and the cancel function share the state, so either may be dropped first.
  return Cancellable{c, [state] { state->source.request_stop(); }};
}

Context Context::WithTimeout(Clock::duration timeout) const {
  return WithDeadline(Clock::now() + timeout);
}

std::optional<errors::Error> Context::Err() const {
  // Cancellation is tested first: a context both cancelled and past its deadline reports
  // Cancelled.
  if (stop_.stop_requested()) return errors::Error("context cancelled", errors::Kind::Cancelled);
  if (deadline_ && Clock::now() >= *deadline_) {
    return errors::Error("context deadline exceeded", errors::Kind::DeadlineExceeded);
  }
  return std::nullopt;
}

std::optional<errors::Error> Context::Wait(Clock::duration d) const {
  Clock::time_point until = Clock::now() + d;
  if (deadline_ && *deadline_ < until) until = *deadline_;
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mu);
  // Nobody notifies this local variable and the predicate stays false, so spurious wake-ups are
  // ignored and only a stop request or the time ends the wait.
  cv.wait_until(lock, stop_, until, [] { return false; });
  return Err();
}

bool Context::Done() const {
  if (stop_.stop_requested()) return true;
  return deadline_ && Clock::now() >= *deadline_;
}

}  // namespace ovpolicy::trace
