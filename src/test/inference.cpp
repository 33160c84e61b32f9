#include "test/inference.h"

#include <string_view>
#include <vector>

#include "strings/trim.h"
#include "value/type.h"
#include "value/value.h"
#include "vyr/vyrsyntax/expression_nodes.h"

namespace ovpolicy::test {

bool isEmptyAttrs(const value::TypedValue& v) {
  if (v.IsNoValue() || v.IsNull()) return true;
  const value::ValueType& t = v.Type();
  return t.IsObject() && t.Attributes().empty();
}

std::string inferOperationFromBlocks(bool attrsPresent, const value::TypedValue& attrs,
                                     bool priorPresent, const value::TypedValue& prior) {
  const bool a = attrsPresent && !isEmptyAttrs(attrs);
  const bool p = priorPresent && !isEmptyAttrs(prior);
  if (a && p) return "update";
  if (a) return "create";
  if (p) return "delete";
  return "";
}

value::TypedValue buildMetaWithOperation(const value::TypedValue& meta, const std::string& op) {
  std::vector<std::pair<std::string, value::TypedValue>> attrs;
  if (!meta.IsNoValue() && meta.IsKnown() && !meta.IsNull() &&
      (meta.Type().IsObject() || meta.Type().IsMap())) {
    for (auto& [name, v] : meta.Unmark().first.AsValueMap()) {
      if (name != "operation") attrs.emplace_back(name, std::move(v));
    }
  }
  attrs.emplace_back("operation", value::StringVal(op));
  // Names are unique, so building the object cannot fail.
  return value::ObjectVal(std::move(attrs)).value();
}

std::string operationFromMetadata(const value::TypedValue& meta) {
  if (meta.IsNoValue() || !meta.IsKnown() || meta.IsNull()) return "";
  const value::ValueType& t = meta.Type();
  if (!t.IsObject() || !t.HasAttribute("operation")) return "";
  const value::TypedValue op = meta.Unmark().first.GetAttr("operation").UnmarkDeep().first;
  if (!op.IsKnown() || op.IsNull() || op.Type() != value::ValueType::String()) return "";
  const std::string_view text = strings::TrimSpace(op.AsString());
  if (text == "create" || text == "delete" || text == "update") return std::string(text);
  return "";
}

value::TypedValue inferOrOverrideOperation(bool attrsPresent, const value::TypedValue& attrs,
                                           bool priorPresent, const value::TypedValue& prior,
                                           const value::TypedValue& meta) {
  if (!operationFromMetadata(meta).empty()) return meta;
  return buildMetaWithOperation(meta,
                                inferOperationFromBlocks(attrsPresent, attrs, priorPresent, prior));
}

StaticEmptiness staticallyEmptyAttrs(const vyr::Attribute* attr) {
  if (attr == nullptr || attr->Expr == nullptr) return {true, true};
  if (const auto* obj = dynamic_cast<const vyr::vyrsyntax::ObjectConsExpr*>(attr->Expr.get())) {
    return {obj->Items.empty(), true};
  }
  if (const auto* lit = dynamic_cast<const vyr::vyrsyntax::LiteralValueExpr*>(attr->Expr.get())) {
    return {isEmptyAttrs(lit->Val), true};
  }
  return {false, false};
}

}  // namespace ovpolicy::test
