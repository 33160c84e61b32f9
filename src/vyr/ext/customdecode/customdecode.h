// Capsule types whose function parameters receive the argument's unevaluated expression (and,
// for the closure type, the evaluation context of the call) in place of the argument's value.
#pragma once

// Thread-safety: capsules are immutable; safe to share; register comparers at start-up only.

#include <functional>
#include <memory>
#include <optional>

#include "value/type.h"
#include "value/typed_value.h"
#include "vyr/custom_decoder.h"
#include "vyr/eval_context.h"
#include "vyr/expression.h"
#include "vyr/value_result.h"

namespace ovpolicy::vyr::ext::customdecode {

// The decoder and expression-equality hooks live in the core (vyr/custom_decoder.h), which the
// syntaxes consult; this package's capsule types fill them.
using vyr::CustomExpressionDecoderForType;
using vyr::CustomExpressionDecoderFunc;
using vyr::ExpressionEqualityFunc;
using vyr::ExpressionsEqual;
using vyr::RegisterExpressionEquality;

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

/// A known capsule of `ExpressionType` holding `expr`.
value::TypedValue ExpressionVal(vyr::ExpressionPtr expr);
/// A known capsule of `ExpressionClosureType` holding `closure`.
value::TypedValue ExpressionClosureVal(std::shared_ptr<const ExpressionClosure> closure);

/// The closure inside a capsule that `ExpressionClosureVal` (or the decoder) made. A value of
/// any other type is a programming error: `value::MisuseError` "value is not of
/// ExpressionClosureType"; so are a marked capsule and an unknown or null one.
std::shared_ptr<const ExpressionClosure> ExpressionClosureFromVal(const value::TypedValue& v);

}  // namespace ovpolicy::vyr::ext::customdecode
