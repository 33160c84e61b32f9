#include "vyr/vyrsyntax/eval_build_support.h"

#include <cstddef>

#include "value/value.h"
#include "vyr/vyrsyntax/eval_support.h"

namespace ovpolicy::vyr::vyrsyntax {

value::TypedValue BuiltOrDepthError(value::Expected<value::TypedValue> built,
                                    const Expression& node, const vyr::EvalContext* ctx,
                                    vyr::Diagnostics& diags) {
  if (built) return std::move(built).value();
  diags.Append(
      EvalError(kNestedTooDeeplySummary,
                "Cannot build the result of this expression: " + built.error().Text() + ".",
                node.Range(), std::nullopt, node, ctx));
  return value::DynamicVal();
}

ElementScope::ElementScope(const vyr::EvalContext* ctx, std::string_view keyVar,
                           std::string_view valVar)
    : scope_(vyr::EvalContext::NewScope(ctx)) {
  vyr::EvalContext::VariableMap& vars = scope_->Variables.emplace();
  if (!keyVar.empty()) key_ = &vars.try_emplace(std::string(keyVar)).first->second;
  val_ = &vars.try_emplace(std::string(valVar)).first->second;
}

const vyr::EvalContext* ElementScope::Bind(const value::TypedValue& key,
                                           const value::TypedValue& val) {
  if (key_ != nullptr) *key_ = key;
  *val_ = val;
  scope_->Rebound();
  return scope_.get();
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
