#include "policy/lang/message.h"

#include <array>
#include <optional>
#include <string_view>

#include "policy/lang/sensitive.h"
#include "value/convert.h"
#include "value/type.h"
#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/node.h"
#include "vyr/vyrsyntax/template_nodes.h"
#include "vyr/vyrsyntax/walk.h"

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

// Finds a call of a function outside "core::" or among `kUnrepeatableFunctions`.
// Thread-safety: one walk at a time.
class UnrepeatableCallFinder final : public vyr::vyrsyntax::Walker {
 public:
  vyr::Diagnostics Enter(const vyr::vyrsyntax::Node& node) override {
    const auto* call = dynamic_cast<const vyr::vyrsyntax::FunctionCallExpr*>(&node);
    if (call == nullptr) return {};
    const std::string_view name = call->Name;
    if (!name.starts_with("core::")) found_ = true;
    for (std::string_view n : kUnrepeatableFunctions) found_ = found_ || name == n;
    return {};
  }
  vyr::Diagnostics Exit(const vyr::vyrsyntax::Node&) override { return {}; }
  /// Whether such a call was walked.
  bool Found() const { return found_; }

 private:
  bool found_ = false;
};

}  // namespace

bool MessageTextIsItsValue(const vyr::Expression& expr) {
  const auto* tmpl = dynamic_cast<const vyr::vyrsyntax::TemplateExpr*>(&expr);
  if (tmpl == nullptr) return false;
  UnrepeatableCallFinder finder;
  static_cast<void>(vyr::vyrsyntax::Walk(*tmpl, finder));  // the finder reports nothing
  return !finder.Found();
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
