/*
 * Leads from an operator record to the function that implements it, by way of the record's own
 * operator, which is read only once the record is recognised.
 */
#include "vyr/vyrsyntax/operation_impl.h"

#include "errors/fatal.h"
#include "value/operators.h"

namespace ovpolicy::vyr::vyrsyntax {

value::Operator OperationOperator(const Operation& op) {
  for (const Operation* rec :
       {&OperationOr, &OperationAnd, &OperationNot, &OperationEqual, &OperationNotEqual,
        &OperationGreater, &OperationGreaterOrEqual, &OperationLess, &OperationLessOrEqual,
        &OperationAdd, &OperationSubtract, &OperationMultiply, &OperationDivide, &OperationModulo,
        &OperationNegate}) {
    // Addresses are compared, so a copy with equal fields matches nothing and ends in the fatal
    // error.
    if (rec == &op) return op.Operator;
  }
  errors::Fatal("unknown operation record");
}

const value::Function& OperationImpl(const Operation& op) {
  return *value::OperatorFunction(OperationOperator(op));
}

}  // namespace ovpolicy::vyr::vyrsyntax
