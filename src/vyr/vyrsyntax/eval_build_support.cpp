#include "vyr/vyrsyntax/eval_build_support.h"

#include <pthread.h>

#include <cstddef>

#include "vyr/vyrsyntax/eval_support.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// The stack left free when evaluation stops going deeper: room for the frames of the node
// kinds between two checks and for the callers' work after evaluation returns.
constexpr std::size_t kEvalStackMargin = 256 * 1024;

// The lowest address this thread's stack may reach before evaluation stops, or null when the
// stack's extent cannot be known.
const char* ThreadStackLimit() {
#if defined(__linux__)
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
  void* low = nullptr;
  std::size_t size = 0;
  int rc = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || low == nullptr || size <= kEvalStackMargin) return nullptr;
  return static_cast<const char*>(low) + kEvalStackMargin;
#else
  return nullptr;
#endif
}

}  // namespace

value::TypedValue BuiltOrDepthError(value::Expected<value::TypedValue> built,
                                    const Expression& node, const vyr::EvalContext* ctx,
                                    vyr::Diagnostics& diags) {
  if (built) return std::move(built).value();
  diags.Append(EvalError(kNestedTooDeeplySummary,
                         "Cannot build the result of this expression: " + built.error().text() +
                             ".",
                         node.Range(), std::nullopt, node, ctx));
  return value::DynamicVal();
}

std::shared_ptr<vyr::EvalContext> ElementContext(const vyr::EvalContext* ctx,
                                                 const std::string& keyVar,
                                                 const value::TypedValue& key,
                                                 const std::string& valVar,
                                                 const value::TypedValue& val) {
  std::shared_ptr<vyr::EvalContext> child = ctx ? ctx->NewChild() : vyr::EvalContext::New();
  vyr::EvalContext::VariableMap vars;
  if (!keyVar.empty()) vars.insert_or_assign(keyVar, key);
  vars.insert_or_assign(valVar, val);
  child->Variables = std::move(vars);
  return child;
}

bool EvalStackExhausted() {
  thread_local const char* const limit = ThreadStackLimit();
  if (limit == nullptr) return false;
  return static_cast<const char*>(__builtin_frame_address(0)) < limit;
}

vyr::ValueResult EvalNestingTooDeep(const Expression& node, const vyr::EvalContext* ctx) {
  vyr::ValueResult res{value::DynamicVal(), {}};
  res.Diags.Append(EvalError("Nesting too deep",
                             "This expression is nested too deeply to be evaluated. Split this "
                             "construct into smaller parts, for example with local values.",
                             node.Range(), std::nullopt, node, ctx));
  return res;
}

}  // namespace ovpolicy::vyr::vyrsyntax
