// Evaluation of literals, references, relative traversals, parentheses and index expressions.
#include <cstddef>
#include <optional>
#include <utility>

#include "errors/fatal.h"
#include "vyr/index.h"
#include "vyr/traverse.h"
#include "vyr/vyrsyntax/eval.h"
#include "vyr/vyrsyntax/eval_support.h"
#include "vyr/vyrsyntax/step_pack_eval.h"

namespace ovpolicy::vyr::vyrsyntax {

std::optional<value::TypedValue> StepsQuietly(const StepPack& steps, std::size_t from,
                                              const value::TypedValue& v) {
  // The leading steps that read in place copy nothing but their final value.
  const value::TypedValue* in = &v;
  std::size_t i = from;
  for (; i < steps.size(); ++i) {
    const value::TypedValue* next = StepInPlace(steps, i, *in);
    if (next == nullptr) break;
    in = next;
  }
  std::optional<value::TypedValue> out(*in);
  for (; i < steps.size(); ++i) {
    vyr::ValueResult next;
    switch (steps.Kind(i)) {
      case StepKind::Attr: next = vyr::AttrStep(*out, steps.Name(i), nullptr); break;
      case StepKind::Index: next = vyr::IndexStep(*out, steps.Key(i), nullptr); break;
      default: return std::nullopt;
    }
    if (!next.Diags.empty()) return std::nullopt;
    *out = std::move(next.Value);
  }
  return out;
}

vyr::ValueResult EvalLiteralValue(const LiteralValueExpr& expr, const vyr::EvalContext*) {
  return {expr.Val, {}};
}

vyr::ValueResult EvalScopeTraversal(const ScopeTraversalExpr& expr, const vyr::EvalContext* ctx) {
  // A reference that reads in place, the common case, is a copy of what it names.
  // A found root whose steps report nothing needs no traversal built, and one whose steps
  // all read in place, the common case, is a copy of what it names.
  if (ctx != nullptr && !expr.Steps.IsRelative()) {
    if (const value::TypedValue* root = ctx->LookupVariable(expr.Steps.Name(0))) {
      if (const value::TypedValue* found = StepsInPlace(expr.Steps, 1, root)) return {*found, {}};
      if (std::optional<value::TypedValue> v = StepsQuietly(expr.Steps, 1, *root)) {
        return {std::move(*v), {}};
      }
    }
  }
  // Anything else (a diagnostic, a splat) goes the traversal's own way.
  vyr::ValueResult r = vyr::TraverseAbs(expr.Traversal(), ctx);
  SetDiagEvalContext(expr, r.Diags, ctx);
  return r;
}

vyr::ValueResult EvalRelativeTraversal(const RelativeTraversalExpr& expr,
                                       const vyr::EvalContext* ctx) {
  vyr::ValueResult src = Evaluate(*expr.Source, ctx);
  if (!expr.Steps.IsRelative()) errors::Fatal("can't use TraverseRel on an absolute traversal");
  // Steps that all read in place copy only the value they reach.
  if (std::optional<value::TypedValue> v = StepsQuietly(expr.Steps, 0, src.Value)) {
    return {std::move(*v), std::move(src.Diags)};
  }
  vyr::ValueResult step = vyr::TraverseRel(expr.Traversal(), src.Value);
  SetDiagEvalContext(expr, step.Diags, ctx);
  src.Diags.Extend(step.Diags);
  return {std::move(step.Value), std::move(src.Diags)};
}

vyr::ValueResult EvalParentheses(const ParenthesesExpr& expr, const vyr::EvalContext* ctx) {
  return Evaluate(*expr.Expression, ctx);
}

vyr::ValueResult EvalIndex(const IndexExpr& expr, const vyr::EvalContext* ctx) {
  vyr::ValueResult coll = Evaluate(*expr.Collection, ctx);
  vyr::ValueResult key = Evaluate(*expr.Key, ctx);
  vyr::ValueResult idx = vyr::Index(coll.Value, key.Value);
  // The brackets are the subject of a failure: their range is only unpacked for one.
  if (!idx.Diags.empty()) {
    const vyr::Range bracket = expr.BracketRange();
    for (const auto& d : idx.Diags) d->Subject = bracket;
  }
  SetDiagEvalContext(expr, idx.Diags, ctx);
  coll.Diags.Extend(key.Diags);
  coll.Diags.Extend(idx.Diags);
  return {std::move(idx.Value), std::move(coll.Diags)};
}

}  // namespace ovpolicy::vyr::vyrsyntax
