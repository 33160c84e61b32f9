// The context handed down through the engine: cancellation, deadline and the current span.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "errors/error.h"
#include "trace/tracer.h"

namespace ovpolicy::trace {

class Context;

/// A cancellable child context and the function that cancels it (and every context derived
/// from it). Cancelling twice, or after the parent was cancelled, does nothing more.
struct Cancellable;

/// A cheap, copyable value: a stop token, an optional deadline, the tracer and the current
/// span. The default context cannot be stopped, has no deadline and traces nothing.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  /// A context that is never stopped, has no deadline and records no spans.
  Context() = default;

  /// Returns a copy whose stop token is `token`.
  Context WithStopToken(std::stop_token token) const;
  /// Returns a copy with deadline `deadline` (an earlier one already set is kept).
  Context WithDeadline(Clock::time_point deadline) const;
  /// Returns a copy that records its spans with `tracer` (null: records nothing) as roots.
  Context WithTracer(Tracer* tracer) const;
  /// Returns a child that is stopped when `cancel` is called or when this context is stopped.
  Cancellable WithCancel() const;
  /// Returns a child whose deadline is `timeout` from now (an earlier one already set is kept).
  Context WithTimeout(Clock::duration timeout) const;

  /// Returns null while the context is live; else the error of why it ended: "context
  /// cancelled" (kind Cancelled) or "context deadline exceeded" (kind DeadlineExceeded).
  std::optional<errors::Error> Err() const;
  /// Sleeps for `d`, or less when the context is stopped or reaches its deadline first; returns
  /// `Err()` afterwards (null when the full time passed on a live context).
  std::optional<errors::Error> Wait(Clock::duration d) const;

  /// Returns the stop token.
  const std::stop_token& StopToken() const { return stop_; }
  /// Returns the deadline, when one is set.
  const std::optional<Clock::time_point>& Deadline() const { return deadline_; }
  /// Reports whether a stop was requested or the deadline has passed.
  bool Done() const;

  /// Returns the tracer, or null when spans are not recorded.
  Tracer* GetTracer() const { return tracer_; }
  /// Returns the current span's id (0: none).
  SpanId CurrentSpan() const { return span_; }
  /// Reports whether spans started from this context are recorded.
  bool Recording() const { return tracer_ != nullptr; }

 private:
  friend class Span;
  std::stop_token stop_;
  std::optional<Clock::time_point> deadline_;
  Tracer* tracer_ = nullptr;
  SpanId span_ = 0;
  std::shared_ptr<const void> link_;  // keeps a cancellable parent's forwarding alive
};

struct Cancellable {
  Context Ctx;
  std::function<void()> Cancel;
};

}  // namespace ovpolicy::trace
