// Whether an expression's value is fixed by its source alone, and the search for the function
// calls it makes.
#pragma once

#include <string_view>

#include "vyr/expression.h"

namespace ovpolicy::vyr::vyrsyntax {
class Node;
}  // namespace ovpolicy::vyr::vyrsyntax

namespace ovpolicy::policy::lang {

/// True when the native-syntax tree below `root` (itself included) calls a function whose name
/// `matches` accepts.
bool CallsFunction(const vyr::vyrsyntax::Node& root, bool (*matches)(std::string_view name));

/// True for a native-syntax expression that refers to no variable and calls no function: every
/// evaluation of it, in any context, gives the same value and equal diagnostics. False for every
/// other expression, the JSON form's included.
bool IsConstantExpression(const vyr::Expression& expr);

}  // namespace ovpolicy::policy::lang
