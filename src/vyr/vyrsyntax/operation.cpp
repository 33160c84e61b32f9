/*
 * Defines the operator records that the header declares, each tying a symbol to its result type
 * and to the value library's operator. Operators are told apart by the address of their record, so
 * each one is defined once, here. The header's extern declarations must come first, since a const
 * at namespace scope would otherwise be local to this file.
 */
#include "vyr/vyrsyntax/operation.h"

namespace ovpolicy::vyr::vyrsyntax {

const Operation OperationOr{"Or", "||", value::ValueType::Bool(), value::Operator::Or};
const Operation OperationAnd{"And", "&&", value::ValueType::Bool(), value::Operator::And};
const Operation OperationNot{"Not", "!", value::ValueType::Bool(), value::Operator::Not};
const Operation OperationEqual{"Equal", "==", value::ValueType::Bool(), value::Operator::Equal};
const Operation OperationNotEqual{"NotEqual", "!=", value::ValueType::Bool(),
                                  value::Operator::NotEqual};
// Type is the type of the result, not of the operands: `3 > 2` compares numbers but gives a Bool.
const Operation OperationGreater{"Greater", ">", value::ValueType::Bool(),
                                 value::Operator::Greater};
const Operation OperationGreaterOrEqual{"GreaterOrEqual", ">=", value::ValueType::Bool(),
                                        value::Operator::GreaterOrEqual};
const Operation OperationLess{"Less", "<", value::ValueType::Bool(), value::Operator::Less};
const Operation OperationLessOrEqual{"LessOrEqual", "<=", value::ValueType::Bool(),
                                     value::Operator::LessOrEqual};
const Operation OperationAdd{"Add", "+", value::ValueType::Number(), value::Operator::Add};
const Operation OperationSubtract{"Subtract", "-", value::ValueType::Number(),
                                  value::Operator::Subtract};
const Operation OperationMultiply{"Multiply", "*", value::ValueType::Number(),
                                  value::Operator::Multiply};
const Operation OperationDivide{"Divide", "/", value::ValueType::Number(), value::Operator::Divide};
const Operation OperationModulo{"Modulo", "%", value::ValueType::Number(), value::Operator::Modulo};
// Shares its symbol and type with OperationSubtract, so the symbol alone does not identify an
// operator.
const Operation OperationNegate{"Negate", "-", value::ValueType::Number(), value::Operator::Negate};

}  // namespace ovpolicy::vyr::vyrsyntax
