#include "policy/lang/message.h"

#include <optional>
#include <string_view>

#include "policy/lang/sensitive.h"
#include "value/convert.h"
#include "value/type.h"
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

}  // namespace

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
