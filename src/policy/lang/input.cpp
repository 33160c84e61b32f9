/*
 * Turns handed-in input values into typed ones: a ValueInput passes its value through, while a
 * StringInput returns its text or parses and evaluates it, depending on the wanted type.
 */
#include "policy/lang/input.h"

#include "unicode/nfc.h"
#include "value/value.h"
#include "vyr/pos.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::policy::lang {

vyr::ValueResult ValueInput::Resolve(std::string_view, const value::ValueType&) const {
  return {Value, {}};
}

vyr::ValueResult StringInput::Resolve(std::string_view name, const value::ValueType& want) const {
  if (want == value::ValueType::String()) {
    return {value::StringVal(unicode::Nfc(Value)), {}};
  }
  std::string filename = "<value for var.";
  filename.append(name);
  filename.push_back('>');
  vyr::vyrsyntax::ExpressionResult parsed =
      vyr::vyrsyntax::ParseExpression(Value, filename, vyr::kInitialPos);
  // The unknown keeps the wanted type, so callers get a typed value beside the errors.
  if (parsed.Diags.HasErrors() || parsed.Expr == nullptr) {
    return {value::UnknownVal(want), std::move(parsed.Diags)};
  }
  vyr::ValueResult evaluated = parsed.Expr->Value(nullptr);
  // Parser warnings survive, placed ahead of the evaluation's diagnostics.
  parsed.Diags.Extend(evaluated.Diags);
  return {std::move(evaluated.Value), std::move(parsed.Diags)};
}

}  // namespace ovpolicy::policy::lang
