// The values of the variables a failed expression referred to, as a diagnostic shows them.
#pragma once

#include <vector>

#include "value/path.h"
#include "value/typed_value.h"
#include "vyr/diagnostic.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::policy::diagnostics::snippet {

/// One variable of a diagnostic's expression: its path from the root name, and its value (the
/// string "(sensitive value)" in place of a value that holds the sensitivity mark).
struct ExpressionValue {
  value::ValuePath Path;
  value::TypedValue Value;
};

/// The variables of the diagnostic's expression resolved against its evaluation context, in
/// the expression's order, duplicates kept; a variable that does not resolve without errors is
/// left out. Empty when the diagnostic has no expression.
std::vector<ExpressionValue> BuildExpressionValues(const vyr::Diagnostic& diag);

}  // namespace ovpolicy::policy::diagnostics::snippet
