// The fifteen shared operator records of the native syntax.
#pragma once

// Thread-safety: immutable; safe to share.

#include <string_view>

#include "value/operators.h"
#include "value/type.h"

namespace ovpolicy::vyr::vyrsyntax {

/// One operator: its name, its symbol, the type of its result and the value library's operator.
///
/// The implementing function of the standard function library (`Impl`) joins this record with
/// the evaluation of operator expressions; the parser and the tree identify operators by the
/// record's identity.
struct Operation {
  std::string_view Name;
  std::string_view Symbol;
  const value::ValueType& Type;
  value::Operator Operator;
};

/// Logical OR (`||`).
extern const Operation OperationOr;
/// Logical AND (`&&`).
extern const Operation OperationAnd;
/// Logical NOT (unary `!`).
extern const Operation OperationNot;
/// Equality (`==`).
extern const Operation OperationEqual;
/// Inequality (`!=`).
extern const Operation OperationNotEqual;
/// Greater than (`>`).
extern const Operation OperationGreater;
/// Greater than or equal (`>=`).
extern const Operation OperationGreaterOrEqual;
/// Less than (`<`).
extern const Operation OperationLess;
/// Less than or equal (`<=`).
extern const Operation OperationLessOrEqual;
/// Sum (`+`).
extern const Operation OperationAdd;
/// Difference (binary `-`).
extern const Operation OperationSubtract;
/// Product (`*`).
extern const Operation OperationMultiply;
/// Quotient (`/`).
extern const Operation OperationDivide;
/// Remainder (`%`).
extern const Operation OperationModulo;
/// Negation (unary `-`).
extern const Operation OperationNegate;

}  // namespace ovpolicy::vyr::vyrsyntax
