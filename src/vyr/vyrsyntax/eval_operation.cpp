// Evaluation of binary and unary operator expressions.
#include <array>
#include <utility>

#include "value/convert.h"
#include "vyr/vyrsyntax/eval.h"
#include "vyr/vyrsyntax/eval_support.h"
#include "vyr/vyrsyntax/operation_impl.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// Converts an operand to its parameter's type; on failure appends "Invalid operand" with
// `which` ("left", "right" or "unary") and gives the unknown of the parameter's type.
value::TypedValue ConvertOperand(const value::TypedValue& v, const value::Parameter& param,
                                 const char* which, const Expression& operand,
                                 const vyr::Range& context, const vyr::EvalContext* ctx,
                                 vyr::Diagnostics& diags) {
  auto c = value::Convert(v, param.type);
  if (c) return std::move(c).value();
  diags.Append(EvalError("Invalid operand",
                         std::string("Unsuitable value for ") + which +
                             " operand: " + c.error().text() + ".",
                         operand.Range(), context, operand, ctx));
  return value::UnknownVal(param.type);
}

vyr::ValueResult CallOperation(const Operation& op, const value::Function& impl,
                               std::span<const value::TypedValue> args, const Expression& node,
                               const vyr::EvalContext* ctx, vyr::Diagnostics diags) {
  auto r = impl.Call(args);
  if (!r) {
    diags.Append(EvalError("Operation failed", "Error during operation: " + r.error().text() + ".",
                           node.Range(), std::nullopt, node, ctx));
    return {value::UnknownVal(op.Type), std::move(diags)};
  }
  return {std::move(r).value(), std::move(diags)};
}

}  // namespace

vyr::ValueResult EvalBinaryOp(const BinaryOpExpr& expr, const vyr::EvalContext* ctx) {
  const value::Function& impl = OperationImpl(*expr.Op);
  auto params = impl.ParamsView();
  vyr::ValueResult lhs = expr.LHS->Value(ctx);
  vyr::ValueResult rhs = expr.RHS->Value(ctx);
  vyr::Diagnostics diags = std::move(lhs.Diags);
  diags.Extend(rhs.Diags);
  std::array<value::TypedValue, 2> args = {
      ConvertOperand(lhs.Value, params[0], "left", *expr.LHS, expr.SrcRange, ctx, diags),
      ConvertOperand(rhs.Value, params[1], "right", *expr.RHS, expr.SrcRange, ctx, diags),
  };
  if (diags.HasErrors()) return {value::UnknownVal(expr.Op->Type), std::move(diags)};
  return CallOperation(*expr.Op, impl, args, expr, ctx, std::move(diags));
}

vyr::ValueResult EvalUnaryOp(const UnaryOpExpr& expr, const vyr::EvalContext* ctx) {
  const value::Function& impl = OperationImpl(*expr.Op);
  auto params = impl.ParamsView();
  vyr::ValueResult operand = expr.Val->Value(ctx);
  vyr::Diagnostics diags = std::move(operand.Diags);
  std::array<value::TypedValue, 1> args = {
      ConvertOperand(operand.Value, params[0], "unary", *expr.Val, expr.SrcRange, ctx, diags),
  };
  if (diags.HasErrors()) return {value::UnknownVal(expr.Op->Type), std::move(diags)};
  return CallOperation(*expr.Op, impl, args, expr, ctx, std::move(diags));
}

}  // namespace ovpolicy::vyr::vyrsyntax
