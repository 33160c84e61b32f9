// The policy function table: every function a policy expression may call, by full name.
#pragma once

#include <memory>

#include "policy/lang/callbacks.h"
#include "trace/context.h"
#include "vyr/eval_context.h"

// Thread-safety: a function table is immutable once built, safe to share.
namespace ovpolicy::policy::lang {

/// A new table of the "core::" functions. The rows shared by every table are built once, on
/// first use from any thread, and never change; getresources, getdatasource, gethttprequest,
/// tolist and toset are made for this table, the host and HTTP rows bound to `ctx` (their spans'
/// parent, the request's cancellation) and to `callbacks`. The caller may add rows.
vyr::EvalContext::FunctionMap GetFunctions(const trace::Context& ctx, const Callbacks& callbacks);

/// The same table made once for the process and shared: its getresources, getdatasource and
/// gethttprequest rows serve the evaluation bound to the calling thread (`HostScope`), and
/// fail as without callbacks when none is bound.
const std::shared_ptr<const vyr::EvalContext::FunctionMap>& SharedFunctions();
/// `SharedFunctions` with its index: the same map, searched by hash (`vyr::FunctionSlot`).
const std::shared_ptr<const vyr::IndexedFunctionMap>& SharedIndexedFunctions();

}  // namespace ovpolicy::policy::lang
