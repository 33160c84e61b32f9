#include "policy/lang/message.h"

#include <array>
#include <optional>
#include <string_view>

#include "policy/lang/constant_expression.h"
#include "policy/lang/sensitive.h"
#include "value/convert.h"
#include "value/type.h"
#include "vyr/vyrsyntax/node.h"
#include "vyr/vyrsyntax/template_nodes.h"

namespace ovpolicy::policy::lang {
namespace {

// The text one evaluated part contributes, or none when it contributes nothing.
std::optional<std::string> PartText(const vyr::ValueResult& r) {
  if (r.Diags.HasErrors() || r.Value.IsNoValue() || !r.Value.IsKnown() || r.Value.IsNull()) {
    return std::nullopt;
  }
  if (Contains(r.Value, Sensitive().Text())) return std::string(kSensitiveValueText);
  auto [plain, marks] = r.Value.UnmarkDeep();
  auto str = value::Convert(plain, value::ValueType::String());
  if (!str || !str.value().IsKnown() || str.value().IsNull()) return std::nullopt;
  return std::string(str.value().AsString());
}

// The "core::" functions whose result may differ between two calls with the same arguments, or
// whose calls are seen outside the evaluation.
constexpr std::array<std::string_view, 4> kUnrepeatableFunctions = {
    "core::timestamp", "core::getresources", "core::getdatasource", "core::gethttprequest"};

// Whether a call of the function may give another text than a first evaluation's.
bool Unrepeatable(std::string_view name) {
  if (!name.starts_with("core::")) return true;
  for (std::string_view n : kUnrepeatableFunctions) {
    if (name == n) return true;
  }
  return false;
}

}  // namespace

bool MessageTextIsItsValue(const vyr::Expression& expr) {
  const auto* tmpl = dynamic_cast<const vyr::vyrsyntax::TemplateExpr*>(&expr);
  if (tmpl == nullptr) return false;
  return !CallsFunction(*tmpl, &Unrepeatable);
}

MessageResult EvaluateMessageWithRedaction(const vyr::Expression& expr,
                                           const vyr::EvalContext* ctx) {
  MessageResult out;
  if (const auto* tmpl = dynamic_cast<const vyr::vyrsyntax::TemplateExpr*>(&expr)) {
    for (const auto& part : tmpl->Parts) {
      vyr::ValueResult r = part->Value(ctx);
      out.Diags.Extend(r.Diags);
      if (auto text = PartText(r)) out.Text += *text;
    }
    return out;
  }
  vyr::ValueResult r = expr.Value(ctx);
  out.Diags.Extend(r.Diags);
  if (auto text = PartText(r)) out.Text = std::move(*text);
  return out;
}

}  // namespace ovpolicy::policy::lang
