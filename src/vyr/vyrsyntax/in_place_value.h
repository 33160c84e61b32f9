// Reading the value of a leaf expression where it is stored, without evaluating it.
#pragma once

// Thread-safety: reads immutable nodes and a context that is not being rebound; safe from any
// thread that may evaluate with `ctx`.

#include "value/typed_value.h"
#include "vyr/eval_context.h"
#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/node.h"
#include "vyr/vyrsyntax/step_pack_eval.h"

namespace ovpolicy::vyr::vyrsyntax {

/// The value `e` evaluates to, read in place, when `e` is a literal or a reference (a variable
/// name with attribute and index steps) that `ctx` resolves in place (`TraverseAbsInPlace`):
/// then evaluating it gives a copy of this value and no diagnostics. Null for every other
/// expression, which must be evaluated. The value stays valid while the node, and the context
/// as bound now, live.
inline const value::TypedValue* InPlaceValue(const Expression& e, const vyr::EvalContext* ctx) {
  if (e.Kind() == ExprKind::LiteralValue) return &static_cast<const LiteralValueExpr&>(e).Val;
  if (e.Kind() != ExprKind::ScopeTraversal) return nullptr;
  return TraverseAbsInPlace(static_cast<const ScopeTraversalExpr&>(e).Steps, ctx);
}

}  // namespace ovpolicy::vyr::vyrsyntax
