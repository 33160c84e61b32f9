// Evaluation of binary and unary operator expressions.
#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "value/convert.h"
#include "value/fast_operator.h"
#include "value/value.h"
#include "vyr/vyrsyntax/eval.h"
#include "vyr/vyrsyntax/eval_support.h"
#include "vyr/vyrsyntax/in_place_value.h"
#include "vyr/vyrsyntax/operation_impl.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// Converts an operand to its parameter's type; on failure appends "Invalid operand" with
// `which` ("left", "right" or "unary") in the context of the operation `whole`, and gives the
// unknown of the parameter's type.
value::TypedValue ConvertOperand(const value::TypedValue& v, const value::Parameter& param,
                                 const char* which, const Expression& operand,
                                 const Expression& whole, const vyr::EvalContext* ctx,
                                 vyr::Diagnostics& diags) {
  if (value::ConvertsAsItIs(v, param.Type)) return v;
  auto c = value::Convert(v, param.Type);
  if (c) return std::move(c).value();
  diags.Append(EvalError(
      "Invalid operand",
      std::string("Unsuitable value for ") + which + " operand: " + c.error().Text() + ".",
      operand.Range(), whole.Range(), operand, ctx));
  return value::UnknownVal(param.Type);
}

vyr::ValueResult CallOperation(const Operation& op, const value::Function& impl,
                               std::span<const value::TypedValue> args, const Expression& node,
                               const vyr::EvalContext* ctx, vyr::Diagnostics diags) {
  auto r = impl.Call(args);
  if (!r) {
    diags.Append(EvalError("Operation failed", "Error during operation: " + r.error().Text() + ".",
                           node.Range(), std::nullopt, node, ctx));
    return {value::UnknownVal(op.Type), std::move(diags)};
  }
  return {std::move(r).value(), std::move(diags)};
}

// The left operand of `node` when it is an operation too, else null.
const BinaryOpExpr* LeftOperation(const BinaryOpExpr& node) {
  if (node.LHS->Kind() != ExprKind::BinaryOp) return nullptr;
  return static_cast<const BinaryOpExpr*>(node.LHS.Get());
}

}  // namespace

// A chain `a + b + c + ...` is a tree as high as the chain is long, folded to the left. It is
// evaluated along its left spine with a list of the operations instead of a recursion: the
// leftmost operand first, then at each operation, innermost first, its right operand (which is
// nested, so recursing into it is bounded by the parse) and the operation itself. The results
// and diagnostics are those of evaluating each operation's two operands in turn.
//
// Known, unmarked operands of the operator's parameter types take the fast path
// (`FastBinaryOperator`), which gives what the conversions and the call would. Literals and
// references are read in place (`InPlaceValue`): they evaluate to their value with no
// diagnostics.
vyr::ValueResult EvalBinaryOp(const BinaryOpExpr& expr, const vyr::EvalContext* ctx) {
  // Short chains, the common case, keep their spine on the stack.
  // (left uninitialised: only the first `height` entries are read).
  std::array<const BinaryOpExpr*, 16> shortSpine;
  std::vector<const BinaryOpExpr*> longSpine;
  std::size_t height = 0;
  for (const BinaryOpExpr* n = &expr; n != nullptr; n = LeftOperation(*n)) {
    if (height == shortSpine.size()) longSpine.assign(shortSpine.begin(), shortSpine.end());
    if (height < shortSpine.size()) {
      shortSpine[height] = n;
    } else {
      longSpine.push_back(n);
    }
    ++height;
  }
  std::span<const BinaryOpExpr* const> spine(
      longSpine.empty() ? shortSpine.data() : longSpine.data(), height);

  const Expression& first = *spine.back()->LHS;
  const value::TypedValue* firstInPlace = InPlaceValue(first, ctx);
  vyr::ValueResult acc =
      firstInPlace != nullptr ? vyr::ValueResult{*firstInPlace, {}} : Evaluate(first, ctx);
  bool failed = acc.Diags.HasErrors();
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
    const BinaryOpExpr& node = **it;
    const value::TypedValue* rhsInPlace = InPlaceValue(*node.RHS, ctx);
    if (rhsInPlace != nullptr && !failed) {
      if (auto fast = value::FastBinaryOperatorInline(node.Op->Operator, acc.Value, *rhsInPlace)) {
        acc.Value = std::move(*fast);
        continue;
      }
    }
    vyr::ValueResult rhs =
        rhsInPlace != nullptr ? vyr::ValueResult{*rhsInPlace, {}} : Evaluate(*node.RHS, ctx);
    failed = failed || rhs.Diags.HasErrors();
    acc.Diags.Extend(rhs.Diags);
    if (!failed) {
      if (auto fast = value::FastBinaryOperatorInline(node.Op->Operator, acc.Value, rhs.Value)) {
        acc.Value = std::move(*fast);
        continue;
      }
    }
    const value::Function& impl = OperationImpl(*node.Op);
    auto params = impl.ParamsView();
    const std::size_t before = acc.Diags.size();
    std::array<value::TypedValue, 2> args = {
        ConvertOperand(acc.Value, params[0], "left", *node.LHS, node, ctx, acc.Diags),
        ConvertOperand(rhs.Value, params[1], "right", *node.RHS, node, ctx, acc.Diags),
    };
    failed = failed || acc.Diags.size() != before;
    if (failed) {
      acc.Value = value::UnknownVal(node.Op->Type);
      continue;
    }
    const std::size_t called = acc.Diags.size();
    acc = CallOperation(*node.Op, impl, args, node, ctx, std::move(acc.Diags));
    failed = acc.Diags.size() != called;  // "Operation failed"
  }
  return acc;
}

vyr::ValueResult EvalUnaryOp(const UnaryOpExpr& expr, const vyr::EvalContext* ctx) {
  if (const value::TypedValue* in = InPlaceValue(*expr.Val, ctx)) {
    if (auto fast = value::FastUnaryOperator(expr.Op->Operator, *in)) return {std::move(*fast), {}};
  }
  vyr::ValueResult operand = Evaluate(*expr.Val, ctx);
  if (!operand.Diags.HasErrors()) {
    if (auto fast = value::FastUnaryOperator(expr.Op->Operator, operand.Value)) {
      return {std::move(*fast), std::move(operand.Diags)};
    }
  }
  const value::Function& impl = OperationImpl(*expr.Op);
  auto params = impl.ParamsView();
  vyr::Diagnostics diags = std::move(operand.Diags);
  std::array<value::TypedValue, 1> args = {
      ConvertOperand(operand.Value, params[0], "unary", *expr.Val, expr, ctx, diags),
  };
  if (diags.HasErrors()) return {value::UnknownVal(expr.Op->Type), std::move(diags)};
  return CallOperation(*expr.Op, impl, args, expr, ctx, std::move(diags));
}

}  // namespace ovpolicy::vyr::vyrsyntax
