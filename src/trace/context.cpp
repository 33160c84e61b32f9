#include "trace/context.h"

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
  c.span_ = 0;
  return c;
}

bool Context::Done() const {
  if (stop_.stop_requested()) return true;
  return deadline_ && Clock::now() >= *deadline_;
}

}  // namespace ovpolicy::trace
