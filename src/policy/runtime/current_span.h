// Attributes a running node adds to the span the walker opened around it.
#pragma once

#include <span>

#include "trace/context.h"
#include "trace/tracer.h"

// Thread-safety: per node run: used by the thread that runs the node.
namespace ovpolicy::policy::runtime {

/// Sets `attrs` on the current span of `ctx`; nothing when it records no spans.
void SetCurrentSpanAttributes(const trace::Context& ctx, std::span<const trace::Attribute> attrs);

}  // namespace ovpolicy::policy::runtime
