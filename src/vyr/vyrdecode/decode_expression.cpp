/*
 * Runs one expression through evaluation, conversion and a store callback, gathering problems into
 * one list. Conversion and store failures share one error, whose subject is the expression's start
 * range and whose context is its whole range.
 */
#include "vyr/vyrdecode/decode_expression.h"

#include <utility>

#include "value/convert.h"

namespace ovpolicy::vyr::vyrdecode {
namespace {

vyr::DiagnosticPtr Unsuitable(const vyr::Expression& expr, const std::string& text) {
  return vyr::MakeDiagnostic(vyr::DiagError, "Unsuitable value type", "Unsuitable value: " + text,
                             expr.StartRange(), expr.Range());
}

}  // namespace

vyr::Diagnostics DecodeExpressionAs(const vyr::Expression& expr, const vyr::EvalContext* ctx,
                                    const value::ValueType& implied, const StoreFunc& store) {
  vyr::ValueResult r = expr.Value(ctx);
  vyr::Diagnostics diags = std::move(r.Diags);
  // Evaluation errors do not return early, so the target can be written even when errors come
  // back.
  auto converted = value::Convert(r.Value, implied);
  if (!converted) {
    diags.Append(Unsuitable(expr, converted.error().Text()));
    return diags;
  }
  if (std::optional<std::string> refused = store(*converted)) {
    diags.Append(Unsuitable(expr, *refused));
  }
  return diags;
}

}  // namespace ovpolicy::vyr::vyrdecode
