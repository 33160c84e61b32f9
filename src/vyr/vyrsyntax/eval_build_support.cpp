/*
 * Supplies what the evaluators of collections share: turning a refused value into an error, a
 * scope whose loop variables are overwritten for each element, and the result for a node nested
 * too deeply. Both failure helpers pair a diagnostic with the dynamic unknown, so the caller still
 * has a value to go on with.
 */
#include "vyr/vyrsyntax/eval_build_support.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "value/value.h"
#include "vyr/vyrsyntax/eval_support.h"

namespace ovpolicy::vyr::vyrsyntax {

value::TypedValue BuiltOrDepthError(value::Expected<value::TypedValue> built,
                                    const Expression& node, const vyr::EvalContext* ctx,
                                    vyr::Diagnostics& diags) {
  // The diagnostics are touched only on refusal; a built value is moved out unchanged.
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
  // Each name is built in its map entry; the value name finds the key's entry when they match.
  const auto bind = [&vars](std::string_view name) {
    return &vars.emplace_hint(vars.end(), std::piecewise_construct, std::forward_as_tuple(name),
                              std::forward_as_tuple())
                ->second;
  };
  if (!keyVar.empty()) key_ = bind(keyVar);
  // Both pointers lead into the map that the scope owns, so they hold only while that map is not
  // replaced. With equal names they point to the same entry.
  val_ = bind(valVar);
}

const vyr::EvalContext* ElementScope::Bind(const value::TypedValue& key,
                                           const value::TypedValue& val) {
  // The order decides when both names are the same: key 0 is stored first and then overwritten by
  // the element.
  if (key_ != nullptr) *key_ = key;
  *val_ = val;
  // Called after both writes, so the context is never told of a half-updated pair. The same scope
  // is returned each time, so a pointer kept from an earlier element sees the latest values.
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
