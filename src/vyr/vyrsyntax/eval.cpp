/*
 * Evaluates an expression by switching on its node kind and passing it, cast to its concrete
 * class, to the function for that kind. Expression::Value is the method form of the same entry, so
 * evaluation started either way first passes the check of the remaining stack. Failures found here
 * come back as a result too: an unknown value of the dynamic type together with an error.
 */
#include "vyr/vyrsyntax/eval.h"

#include "value/value.h"
#include "vyr/stack_depth.h"
#include "vyr/vyrsyntax/eval_build_support.h"

namespace ovpolicy::vyr::vyrsyntax {

// The check runs on each entry, so an evaluation that recurses through this function is tested
// again at each level, before another frame is added.
vyr::ValueResult Evaluate(const Expression& expr, const vyr::EvalContext* ctx) {
  // A tree parsed on a large stack may be evaluated on a small one: stop with an error before
  // the stack runs out.
  if (vyr::StackNearlyExhausted()) return EvalNestingTooDeep(expr, ctx);
  // The casts are unchecked, so a node must report the kind of its real class; a wrong kind would
  // be undefined behaviour. There is no default label, which lets compilers that warn about
  // unhandled enumerators point out a new kind without a case.
  switch (expr.Kind()) {
    case ExprKind::ScopeTraversal:
      return EvalScopeTraversal(static_cast<const ScopeTraversalExpr&>(expr), ctx);
    case ExprKind::LiteralValue:
      return EvalLiteralValue(static_cast<const LiteralValueExpr&>(expr), ctx);
    case ExprKind::Template: return EvalTemplate(static_cast<const TemplateExpr&>(expr), ctx);
    case ExprKind::TemplateWrap:
      return EvalTemplateWrap(static_cast<const TemplateWrapExpr&>(expr), ctx);
    case ExprKind::RelativeTraversal:
      return EvalRelativeTraversal(static_cast<const RelativeTraversalExpr&>(expr), ctx);
    case ExprKind::FunctionCall:
      return EvalFunctionCall(static_cast<const FunctionCallExpr&>(expr), ctx);
    case ExprKind::BinaryOp: return EvalBinaryOp(static_cast<const BinaryOpExpr&>(expr), ctx);
    case ExprKind::ObjectConsKey:
      return EvalObjectConsKey(static_cast<const ObjectConsKeyExpr&>(expr), ctx);
    case ExprKind::ObjectCons: return EvalObjectCons(static_cast<const ObjectConsExpr&>(expr), ctx);
    case ExprKind::TupleCons: return EvalTupleCons(static_cast<const TupleConsExpr&>(expr), ctx);
    case ExprKind::AnonSymbol: return EvalAnonSymbol(static_cast<const AnonSymbolExpr&>(expr), ctx);
    case ExprKind::Splat: return EvalSplat(static_cast<const SplatExpr&>(expr), ctx);
    case ExprKind::Conditional:
      return EvalConditional(static_cast<const ConditionalExpr&>(expr), ctx);
    case ExprKind::Index: return EvalIndex(static_cast<const IndexExpr&>(expr), ctx);
    case ExprKind::UnaryOp: return EvalUnaryOp(static_cast<const UnaryOpExpr&>(expr), ctx);
    case ExprKind::Parentheses:
      return EvalParentheses(static_cast<const ParenthesesExpr&>(expr), ctx);
    case ExprKind::For: return EvalFor(static_cast<const ForExpr&>(expr), ctx);
    case ExprKind::TemplateJoin:
      return EvalTemplateJoin(static_cast<const TemplateJoinExpr&>(expr), ctx);
    // Nodes that stand for parse errors are evaluated like others, so a tree with such errors can
    // still be walked and reports them again.
    case ExprKind::SyntaxError:
      return EvalExprSyntaxError(static_cast<const ExprSyntaxError&>(expr), ctx);
  }
  // Every node class of this package is final and names its own kind; a value outside the
  // enumeration has no evaluation.
  vyr::ValueResult r{value::DynamicVal(), {}};
  r.Diags.Append(vyr::MakeDiagnostic(vyr::DiagError, "Unsupported expression",
                                     "This kind of expression cannot be evaluated.", expr.Range()));
  return r;
}

// Adds no logic of its own, so a change to the dispatch also reaches callers of this method.
vyr::ValueResult Expression::Value(const vyr::EvalContext* ctx) const {
  return Evaluate(*this, ctx);
}

}  // namespace ovpolicy::vyr::vyrsyntax
