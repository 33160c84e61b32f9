// Helpers of the collection-building node kinds (constructors, `for` expressions, templates).
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "value/error.h"
#include "value/typed_value.h"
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

/// The scope of a `for` expression's elements: a child of the context it is evaluated in (a
/// top context when that is null) whose variables map binds `keyVar` (when not empty) and
/// `valVar`, rebound in place for each element. It belongs to one evaluation call.
class ElementScope {
 public:
  /// A scope below `ctx` for the names `keyVar` (none when empty) and `valVar`.
  ElementScope(const vyr::EvalContext* ctx, std::string_view keyVar, std::string_view valVar);
  /// Binds `keyVar` to `key`, then `valVar` to `val` (which wins when the names are the same),
  /// and returns the scope.
  const vyr::EvalContext* Bind(const value::TypedValue& key, const value::TypedValue& val);

 private:
  std::shared_ptr<vyr::EvalContext> scope_;
  value::TypedValue* key_ = nullptr;
  value::TypedValue* val_ = nullptr;
};

/// The result of a node that was not evaluated because the stack is nearly used up: the unknown
/// value of the dynamic type and a "Nesting too deep" error about `node`.
vyr::ValueResult EvalNestingTooDeep(const Expression& node, const vyr::EvalContext* ctx);

}  // namespace ovpolicy::vyr::vyrsyntax
