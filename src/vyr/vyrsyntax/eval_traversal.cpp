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

vyr::ValueResult ApplyStepsFrom(const StepPack& steps, std::size_t from, const value::TypedValue& v,
                                const Node& owner) {
  vyr::ValueResult r{v, {}};
  // A step's range is the subject of every diagnostic it reports, and of nothing else: it is
  // unpacked only for a step that reports one.
  for (std::size_t i = from; i < steps.size(); ++i) {
    vyr::ValueResult next;
    switch (steps.Kind(i)) {
      case StepKind::Attr: next = vyr::AttrStep(r.Value, steps.Name(i), nullptr); break;
      case StepKind::Index: next = vyr::IndexStep(r.Value, steps.Key(i), nullptr); break;
      default: next = vyr::TraversalStep(steps.Step(i, owner), r.Value); break;
    }
    if (!next.Diags.empty() && steps.Kind(i) != StepKind::Splat) {
      const vyr::Range range = owner.Expand(steps.Span(i));
      for (const auto& d : next.Diags) d->Subject = range;
    }
    if (!vyr::TakeStepResult(r, std::move(next))) return r;
  }
  return r;
}

vyr::ValueResult EvalLiteralValue(const LiteralValueExpr& expr, const vyr::EvalContext*) {
  return {expr.Val, {}};
}

vyr::ValueResult EvalScopeTraversal(const ScopeTraversalExpr& expr, const vyr::EvalContext* ctx) {
  // A found root's steps are applied from the list itself: those that read in place, the
  // common case, copy only what they reach, and a range is unpacked only for a diagnostic.
  if (ctx != nullptr && !expr.Steps.IsRelative()) {
    if (const value::TypedValue* root = ctx->LookupVariable(expr.Steps.Name(0))) {
      vyr::ValueResult r = ApplySteps(expr.Steps, 1, *root, expr);
      if (!r.Diags.empty()) SetDiagEvalContext(expr, r.Diags, ctx);
      return r;
    }
  }
  // A root found nowhere is reported the traversal's own way.
  vyr::ValueResult r = vyr::TraverseAbs(expr.Traversal(), ctx);
  SetDiagEvalContext(expr, r.Diags, ctx);
  return r;
}

vyr::ValueResult EvalRelativeTraversal(const RelativeTraversalExpr& expr,
                                       const vyr::EvalContext* ctx) {
  vyr::ValueResult src = Evaluate(*expr.Source, ctx);
  if (!expr.Steps.IsRelative()) errors::Fatal("can't use TraverseRel on an absolute traversal");
  vyr::ValueResult step = ApplySteps(expr.Steps, 0, src.Value, expr);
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
