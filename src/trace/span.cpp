/*
 * Forwards a span's operations to the tracer in its own copy of the context, and stops once it has
 * ended.
 */
#include "trace/span.h"

#include <utility>

namespace ovpolicy::trace {

Span::Span(const Context& parent, std::string_view name) : ctx_(parent) {
  if (ctx_.tracer_) ctx_.span_ = ctx_.tracer_->StartSpan(name, parent.span_);
}

void Span::SetError(std::string_view text) {
  if (Recording()) ctx_.tracer_->SetError(ctx_.span_, text);
}

void Span::End() {
  if (!Recording()) return;
  ended_ = true;
  ctx_.tracer_->EndSpan(ctx_.span_);
}

void Span::Set(std::string_view key, AttributeValue value) {
  // Tests nothing itself: callers must check Recording() first, or the tracer may be null.
  ctx_.tracer_->SetAttribute(ctx_.span_, key, std::move(value));
}

}  // namespace ovpolicy::trace
