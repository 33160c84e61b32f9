#include "vyr/vyrsyntax/operation.h"

namespace ovpolicy::vyr::vyrsyntax {

const Operation OperationOr{"Or", "||", value::ValueType::Bool()};
const Operation OperationAnd{"And", "&&", value::ValueType::Bool()};
const Operation OperationNot{"Not", "!", value::ValueType::Bool()};
const Operation OperationEqual{"Equal", "==", value::ValueType::Bool()};
const Operation OperationNotEqual{"NotEqual", "!=", value::ValueType::Bool()};
const Operation OperationGreater{"Greater", ">", value::ValueType::Bool()};
const Operation OperationGreaterOrEqual{"GreaterOrEqual", ">=", value::ValueType::Bool()};
const Operation OperationLess{"Less", "<", value::ValueType::Bool()};
const Operation OperationLessOrEqual{"LessOrEqual", "<=", value::ValueType::Bool()};
const Operation OperationAdd{"Add", "+", value::ValueType::Number()};
const Operation OperationSubtract{"Subtract", "-", value::ValueType::Number()};
const Operation OperationMultiply{"Multiply", "*", value::ValueType::Number()};
const Operation OperationDivide{"Divide", "/", value::ValueType::Number()};
const Operation OperationModulo{"Modulo", "%", value::ValueType::Number()};
const Operation OperationNegate{"Negate", "-", value::ValueType::Number()};

}  // namespace ovpolicy::vyr::vyrsyntax
