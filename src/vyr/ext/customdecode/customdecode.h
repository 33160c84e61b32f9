// Capsule types whose function parameters receive the argument's unevaluated expression (and,
// for the closure type, the evaluation context of the call) in place of the argument's value.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "value/type.h"
#include "value/value.h"
#include "vyr/eval_context.h"
#include "vyr/expression.h"
#include "vyr/value_result.h"

namespace ovpolicy::vyr::ext::customdecode {

/// Turns an argument expression, with the call's context (null: none), into the argument value.
using CustomExpressionDecoderFunc =
    std::function<vyr::ValueResult(const vyr::ExpressionPtr& expr, const vyr::EvalContext* ctx)>;

/// An expression together with the context to evaluate it in. Shared by reference: a capsule
/// of `ExpressionClosureType` holds a reference to one.
struct ExpressionClosure {
  vyr::ExpressionPtr Expression;
  /// The context of the call, or null.
  std::shared_ptr<const vyr::EvalContext> EvalContext;

  /// Evaluates `Expression` in `EvalContext` and returns exactly what that evaluation returns.
  vyr::ValueResult Value() const;
};

/// The capsule type "expression": a parameter of this type receives the argument expression.
const value::ValueType& ExpressionType();
/// The capsule type "expression closure": a parameter of this type receives the argument
/// expression and the call's evaluation context.
const value::ValueType& ExpressionClosureType();

/// The custom expression decoder of `t`: the one of a capsule type made by this package, none
/// for every other type (other capsule types included).
std::optional<CustomExpressionDecoderFunc> CustomExpressionDecoderForType(const value::ValueType& t);

/// A known capsule of `ExpressionType` holding `expr`.
value::TypedValue ExpressionVal(vyr::ExpressionPtr expr);
/// A known capsule of `ExpressionClosureType` holding `closure`.
value::TypedValue ExpressionClosureVal(std::shared_ptr<const ExpressionClosure> closure);

/// The closure inside a capsule that `ExpressionClosureVal` (or the decoder) made. A value of
/// any other type is a programming error: `value::MisuseError` "value is not of
/// ExpressionClosureType"; so are a marked capsule and an unknown or null one.
std::shared_ptr<const ExpressionClosure> ExpressionClosureFromVal(const value::TypedValue& v);

/// Deep structural equality of two expressions of one syntax. A syntax registers one comparer
/// for its expression kinds (before evaluation starts); it returns none for kinds it does not
/// know.
using ExpressionEqualityFunc =
    std::function<std::optional<bool>(const vyr::Expression& a, const vyr::Expression& b)>;

/// Adds a comparer that `ExpressionsEqual` consults; call it only during start-up.
void RegisterExpressionEquality(ExpressionEqualityFunc fn);

/// True when `a` and `b` are the same object, or of the same dynamic kind with equal contents
/// as a registered comparer decides (false when no comparer knows them).
bool ExpressionsEqual(const vyr::Expression& a, const vyr::Expression& b);

}  // namespace ovpolicy::vyr::ext::customdecode
