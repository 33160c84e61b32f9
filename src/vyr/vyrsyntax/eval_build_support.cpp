#include "vyr/vyrsyntax/eval_build_support.h"

#include <cstddef>

#include "vyr/vyrsyntax/eval_support.h"

namespace ovpolicy::vyr::vyrsyntax {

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

vyr::ValueResult EvalNestingTooDeep(const Expression& node, const vyr::EvalContext* ctx) {
  vyr::ValueResult res{value::DynamicVal(), {}};
  res.Diags.Append(EvalError("Nesting too deep",
                             "This expression is nested too deeply to be evaluated. Split this "
                             "construct into smaller parts, for example with local values.",
                             node.Range(), std::nullopt, node, ctx));
  return res;
}

}  // namespace ovpolicy::vyr::vyrsyntax
