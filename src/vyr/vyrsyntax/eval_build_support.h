// Helpers of the collection-building node kinds (constructors, `for` expressions, templates).
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <optional>
#include <string>

#include "value/error.h"
#include "value/value.h"
#include "vyr/eval_context.h"
#include "vyr/value_result.h"
#include "vyr/vyrsyntax/node.h"

namespace ovpolicy::vyr::vyrsyntax {

/// The summary of the error reported when a built value would exceed the library's depth limit.
inline constexpr const char* kNestedTooDeeplySummary = "Value nested too deeply";

/// Returns the built value, or (when the value library refused to build it) adds an error about
/// `node` evaluated in `ctx` to `diags` and returns the unknown value of the dynamic type.
value::TypedValue BuiltOrDepthError(value::Expected<value::TypedValue> built,
                                    const Expression& node, const vyr::EvalContext* ctx,
                                    vyr::Diagnostics& diags);

/// A child of `ctx` (a new top context when `ctx` is null) with a variables map of its own
/// binding `keyVar` (when not empty) to `key`, then `valVar` to `val`.
std::shared_ptr<vyr::EvalContext> ElementContext(const vyr::EvalContext* ctx,
                                                 const std::string& keyVar,
                                                 const value::TypedValue& key,
                                                 const std::string& valVar,
                                                 const value::TypedValue& val);

/// The result of a node that was not evaluated because the stack is nearly used up: the unknown
/// value of the dynamic type and a "Nesting too deep" error about `node`.
vyr::ValueResult EvalNestingTooDeep(const Expression& node, const vyr::EvalContext* ctx);

}  // namespace ovpolicy::vyr::vyrsyntax
