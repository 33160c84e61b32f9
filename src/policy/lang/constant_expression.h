// Whether an expression's value is fixed by its source alone.
#pragma once

#include "vyr/expression.h"

namespace ovpolicy::policy::lang {

/// True for a native-syntax expression that refers to no variable and calls no function: every
/// evaluation of it, in any context, gives the same value and equal diagnostics. False for every
/// other expression, the JSON form's included.
bool IsConstantExpression(const vyr::Expression& expr);

}  // namespace ovpolicy::policy::lang
