/*
 * Puts attributes on the span a context currently has open, and does nothing without a tracer or
 * with span 0.
 */
#include "policy/runtime/current_span.h"

namespace ovpolicy::policy::runtime {

void SetCurrentSpanAttributes(const trace::Context& ctx, std::span<const trace::Attribute> attrs) {
  trace::Tracer* tracer = ctx.GetTracer();
  if (tracer == nullptr || ctx.CurrentSpan() == 0) return;
  for (const auto& a : attrs) tracer->SetAttribute(ctx.CurrentSpan(), a.Key, a.Value);
}

}  // namespace ovpolicy::policy::runtime
