// The evaluation that the host rows of the shared function table serve on the calling thread.
#pragma once

#include "policy/lang/callbacks.h"
#include "trace/context.h"

namespace ovpolicy::policy::lang {

/// Binds one evaluation's context and host callbacks to the calling thread for its lifetime,
/// so that the rows of `SharedFunctions` that need them (getresources, getdatasource,
/// gethttprequest) reach the evaluation that calls them. Both referents outlive the scope.
/// Thread-safety: a scope binds for the thread that made it, and only that thread may read it
/// through `Current`; scopes nest on one thread and end in the reverse order.
class HostScope {
 public:
  /// Binds `ctx` and `callbacks` until the scope ends; the scope bound before comes back then.
  HostScope(const trace::Context& ctx, const Callbacks& callbacks);
  ~HostScope();
  HostScope(const HostScope&) = delete;
  HostScope& operator=(const HostScope&) = delete;

  /// The innermost scope of the calling thread, or null.
  static const HostScope* Current();

  /// The evaluation's context.
  const trace::Context& Ctx() const { return ctx_; }
  /// The evaluation's host callbacks.
  const Callbacks& HostCallbacks() const { return callbacks_; }

 private:
  const trace::Context& ctx_;
  const Callbacks& callbacks_;
  const HostScope* previous_;
};

}  // namespace ovpolicy::policy::lang
