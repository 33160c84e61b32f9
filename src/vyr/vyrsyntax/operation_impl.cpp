#include "vyr/vyrsyntax/operation_impl.h"

#include "errors/fatal.h"
#include "value/operators.h"

namespace ovpolicy::vyr::vyrsyntax {

value::Operator OperationOperator(const Operation& op) {
  using value::Operator;
  struct Entry {
    const Operation* rec;
    Operator op;
  };
  static const Entry kTable[] = {
      {&OperationOr, Operator::Or},
      {&OperationAnd, Operator::And},
      {&OperationNot, Operator::Not},
      {&OperationEqual, Operator::Equal},
      {&OperationNotEqual, Operator::NotEqual},
      {&OperationGreater, Operator::Greater},
      {&OperationGreaterOrEqual, Operator::GreaterOrEqual},
      {&OperationLess, Operator::Less},
      {&OperationLessOrEqual, Operator::LessOrEqual},
      {&OperationAdd, Operator::Add},
      {&OperationSubtract, Operator::Subtract},
      {&OperationMultiply, Operator::Multiply},
      {&OperationDivide, Operator::Divide},
      {&OperationModulo, Operator::Modulo},
      {&OperationNegate, Operator::Negate},
  };
  for (const Entry& e : kTable) {
    if (e.rec == &op) return e.op;
  }
  errors::Fatal("unknown operation record");
}

const value::Function& OperationImpl(const Operation& op) {
  return *value::OperatorFunction(OperationOperator(op));
}

}  // namespace ovpolicy::vyr::vyrsyntax
