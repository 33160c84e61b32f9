/*
 * Keeps one pointer per thread to the innermost scope; each scope remembers the one it replaced
 * and puts it back when it ends, so nested scopes form a stack linked through `previous_`.
 */
#include "policy/lang/host_scope.h"

namespace ovpolicy::policy::lang {
namespace {

thread_local const HostScope* current = nullptr;

}  // namespace

HostScope::HostScope(const trace::Context& ctx, const Callbacks& callbacks)
    : ctx_(ctx), callbacks_(callbacks), previous_(current) {
  current = this;
}

HostScope::~HostScope() { current = previous_; }

const HostScope* HostScope::Current() { return current; }

}  // namespace ovpolicy::policy::lang
