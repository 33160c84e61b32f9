// Evaluation of native-syntax expressions: the dispatch over node kinds and one function per
// kind.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include "vyr/eval_context.h"
#include "vyr/value_result.h"
#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/template_nodes.h"

namespace ovpolicy::vyr::vyrsyntax {

/// Evaluates `expr` against `ctx` (null: no variables, no functions) by its node kind.
vyr::ValueResult Evaluate(const Expression& expr, const vyr::EvalContext* ctx);

/// The literal's value.
vyr::ValueResult EvalLiteralValue(const LiteralValueExpr& expr, const vyr::EvalContext* ctx);
/// The variable the traversal names, with its steps applied.
vyr::ValueResult EvalScopeTraversal(const ScopeTraversalExpr& expr, const vyr::EvalContext* ctx);
/// The source's value with the static steps applied.
vyr::ValueResult EvalRelativeTraversal(const RelativeTraversalExpr& expr,
                                       const vyr::EvalContext* ctx);
/// The inner expression's value.
vyr::ValueResult EvalParentheses(const ParenthesesExpr& expr, const vyr::EvalContext* ctx);
/// The collection's element at the computed key.
vyr::ValueResult EvalIndex(const IndexExpr& expr, const vyr::EvalContext* ctx);
/// The splat element `ctx` binds to the placeholder (unknown and dynamic when none).
vyr::ValueResult EvalAnonSymbol(const AnonSymbolExpr& expr, const vyr::EvalContext* ctx);
/// `Each` applied to every element of the source.
vyr::ValueResult EvalSplat(const SplatExpr& expr, const vyr::EvalContext* ctx);
/// The placeholder value with copies of the parse errors.
vyr::ValueResult EvalExprSyntaxError(const ExprSyntaxError& expr, const vyr::EvalContext* ctx);
/// The binary operation's result.
vyr::ValueResult EvalBinaryOp(const BinaryOpExpr& expr, const vyr::EvalContext* ctx);
/// The unary operation's result.
vyr::ValueResult EvalUnaryOp(const UnaryOpExpr& expr, const vyr::EvalContext* ctx);
/// The chosen result of the conditional.
vyr::ValueResult EvalConditional(const ConditionalExpr& expr, const vyr::EvalContext* ctx);

/// The tuple of the element values.
vyr::ValueResult EvalTupleCons(const TupleConsExpr& expr, const vyr::EvalContext* ctx);
/// The object key's value (its literal name, or the evaluated key expression).
vyr::ValueResult EvalObjectConsKey(const ObjectConsKeyExpr& expr, const vyr::EvalContext* ctx);
/// The object of the items.
vyr::ValueResult EvalObjectCons(const ObjectConsExpr& expr, const vyr::EvalContext* ctx);
/// The tuple or object a `for` expression builds.
vyr::ValueResult EvalFor(const ForExpr& expr, const vyr::EvalContext* ctx);
/// The template's parts concatenated into a string.
vyr::ValueResult EvalTemplate(const TemplateExpr& expr, const vyr::EvalContext* ctx);
/// The single interpolation's value.
vyr::ValueResult EvalTemplateWrap(const TemplateWrapExpr& expr, const vyr::EvalContext* ctx);
/// The joined strings of a template `for` directive.
vyr::ValueResult EvalTemplateJoin(const TemplateJoinExpr& expr, const vyr::EvalContext* ctx);

/// The function call's result.
vyr::ValueResult EvalFunctionCall(const FunctionCallExpr& expr, const vyr::EvalContext* ctx);

}  // namespace ovpolicy::vyr::vyrsyntax
