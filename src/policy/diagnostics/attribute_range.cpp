/*
 * Walks a value path through the syntax tree of an attribute's expression to find the source range
 * of the part it names. The entry point for diagnostics takes the path from the diagnostic's extra
 * and hands it to the path walk. Each step there reads the current expression as a static object
 * or list and yields a child expression, or null, which ends the walk at the last expression
 * reached.
 */
#include "policy/diagnostics/attribute_range.h"

#include <cstdint>
#include <optional>
#include <string>

#include "policy/diagnostics/extras.h"
#include "value/number.h"
#include "value/type.h"
#include "vyr/static_expr.h"
#include "vyr/vyrdecode/decode_expression.h"

namespace ovpolicy::policy::diagnostics {
namespace {

// The text of an object key expression decoded in `ctx`, or none when decoding fails.
std::optional<std::string> DecodeKeyText(const vyr::Expression& key, const vyr::EvalContext* ctx) {
  std::string text;
  if (vyr::vyrdecode::DecodeExpression(key, ctx, text).HasErrors()) return std::nullopt;
  return text;
}

// The value expression of the first item of static object `expr` whose key is `key`.
vyr::ExpressionPtr ExpressionFromAttribute(const vyr::Expression& expr, std::string_view key,
                                           const vyr::EvalContext* ctx) {
  // An expression that is no static object, such as a function call, gives errors or no pairs
  // here, which ends the walk rather than raising a diagnostic.
  vyr::ExprMapResult pairs = vyr::ExprMap(expr);
  if (pairs.Diags.HasErrors() || !pairs.Pairs.has_value()) return nullptr;
  for (const vyr::KeyValuePair& pair : *pairs.Pairs) {
    if (pair.Key == nullptr) continue;
    std::optional<std::string> text = DecodeKeyText(*pair.Key, ctx);
    // A key that cannot be decoded is passed over, so later keys can still match.
    if (text.has_value() && *text == key) return pair.Value;
  }
  return nullptr;
}

// Element `index` of static list `expr`.
vyr::ExpressionPtr ExpressionFromIndex(const vyr::Expression& expr, std::int64_t index) {
  vyr::ExprListResult list = vyr::ExprList(expr);
  if (list.Diags.HasErrors() || !list.List.has_value()) return nullptr;
  // The sign is tested before the cast to an unsigned index. For a list of two, 0 and 1 pass while
  // -1 and 2 give null.
  if (index < 0 || index >= static_cast<std::int64_t>(list.List->size())) return nullptr;
  return (*list.List)[static_cast<std::size_t>(index)];
}

// The expression one step deeper, or null when the step cannot be followed.
vyr::ExpressionPtr Follow(const vyr::Expression& cur, const value::PathStep& step,
                          const vyr::EvalContext* ctx) {
  if (step.IsGetAttr()) return ExpressionFromAttribute(cur, step.Name(), ctx);
  const value::TypedValue key = step.Key().UnmarkDeep().first;
  // Unknown and null keys hold no text or number, so they are turned away before the reads below.
  if (!key.IsKnown() || key.IsNull()) return nullptr;
  if (key.Type() == value::ValueType::String()) {
    return ExpressionFromAttribute(cur, key.AsString(), ctx);
  }
  if (key.Type() == value::ValueType::Number()) {
    // A fractional index such as 0.5 is refused, not rounded to a neighbour.
    std::optional<std::int64_t> index = key.AsNumber().Int64IfExact();
    if (!index.has_value()) return nullptr;
    return ExpressionFromIndex(cur, *index);
  }
  return nullptr;
}

}  // namespace

vyr::Range AttributeRangeFromDiagnostic(const vyr::Diagnostic& diag, const vyr::Attribute* attr,
                                        const vyr::EvalContext* ctx, const vyr::Range& fallback) {
  if (attr == nullptr) return fallback;
  std::optional<value::ValuePath> path = GetAttribute(diag);
  if (!path.has_value()) return attr->Range;
  return AttributeRangeFromPath(*path, attr, ctx, fallback);
}

vyr::Range AttributeRangeFromPath(const value::ValuePath& path, const vyr::Attribute* attr,
                                  const vyr::EvalContext* ctx, const vyr::Range& fallback) {
  if (attr == nullptr) return fallback;
  vyr::ExpressionPtr cur = attr->Expr;
  if (cur == nullptr) return attr->Range;
  for (const value::PathStep& step : path.Steps()) {
    vyr::ExpressionPtr next = Follow(*cur, step, ctx);
    // `cur` moves only after a successful step, so it still holds the deepest expression reached.
    if (next == nullptr) break;
    cur = std::move(next);
  }
  return cur->Range();
}

}  // namespace ovpolicy::policy::diagnostics
