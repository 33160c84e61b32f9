/*
 * Settles which lifecycle operation a resource case stands for and writes it into the case's
 * metadata object. A valid name already in the metadata wins and the metadata passes through as it
 * is; otherwise the choice falls to which of the two evaluated states is present and not empty. A
 * separate path looks at unevaluated syntax and also says whether emptiness could be told at all.
 * No diagnostics arise here: metadata that can't be used counts as naming no operation.
 */
#include "test/inference.h"

#include <string_view>
#include <typeinfo>
#include <vector>

#include "strings/trim.h"
#include "value/type.h"
#include "value/value.h"
#include "vyr/vyrsyntax/expression_nodes.h"

namespace ovpolicy::test {

// Goes by the type and not by the contents: an unknown value of the empty object type is empty,
// while `{a = null}` is not. An empty map isn't empty either, as its type is no object type.
bool IsEmptyAttrs(const value::TypedValue& v) {
  if (v.IsNoValue() || v.IsNull()) return true;
  const value::ValueType& t = v.Type();
  return t.IsObject() && t.Attributes().empty();
}

std::string InferOperationFromBlocks(bool attrsPresent, const value::TypedValue& attrs,
                                     bool priorPresent, const value::TypedValue& prior) {
  // Example: attrs `{a = "x"}` with prior `{}` makes `a` true and `p` false, so the result is
  // "create".
  const bool a = attrsPresent && !IsEmptyAttrs(attrs);
  const bool p = priorPresent && !IsEmptyAttrs(prior);
  if (a && p) return "update";
  if (a) return "create";
  if (p) return "delete";
  return "";
}

namespace {

// The object holding only `operation` = `op`.
value::TypedValue OperationObject(const std::string& op) {
  // One name, so building the object cannot fail.
  return value::ObjectVal({{"operation", value::StringVal(op)}}).value();
}

// The same for the operations inference gives, built once each: most cases carry no `meta`.
const value::TypedValue* InferredOperationObject(const std::string& op) {
  // The index of each entry must match the returns below. The array lives until the program ends,
  // so the pointers handed out stay valid.
  static const value::TypedValue kinds[] = {OperationObject("create"), OperationObject("update"),
                                            OperationObject("delete"), OperationObject("")};
  if (op == "create") return &kinds[0];
  if (op == "update") return &kinds[1];
  if (op == "delete") return &kinds[2];
  if (op.empty()) return &kinds[3];
  return nullptr;
}

}  // namespace

// The old `operation` is left out before the new one goes in, which keeps names unique:
// `{operation = "CREATE", x = "y"}` with "update" gives `{x = "y", operation = "update"}`. A null,
// unknown or differently typed `meta` adds nothing.
value::TypedValue BuildMetaWithOperation(const value::TypedValue& meta, const std::string& op) {
  std::vector<std::pair<std::string, value::TypedValue>> attrs;
  if (!meta.IsNoValue() && meta.IsKnown() && !meta.IsNull() &&
      (meta.Type().IsObject() || meta.Type().IsMap())) {
    for (auto& [name, v] : meta.Unmark().first.AsValueMap()) {
      if (name != "operation") attrs.emplace_back(name, std::move(v));
    }
  }
  // An `op` outside the four prebuilt ones gets null here and is built below.
  if (attrs.empty()) {
    if (const value::TypedValue* made = InferredOperationObject(op)) return *made;
  }
  attrs.emplace_back("operation", value::StringVal(op));
  // Names are unique, so building the object cannot fail.
  return value::ObjectVal(std::move(attrs)).value();
}

// Case counts: " delete\t" gives "delete", but "CREATE" gives "". Only object types are read, so a
// map with the same key gives "" too.
std::string OperationFromMetadata(const value::TypedValue& meta) {
  if (meta.IsNoValue() || !meta.IsKnown() || meta.IsNull()) return "";
  const value::ValueType& t = meta.Type();
  if (!t.IsObject() || !t.HasAttribute("operation")) return "";
  const value::TypedValue op = meta.Unmark().first.GetAttr("operation").UnmarkDeep().first;
  if (!op.IsKnown() || op.IsNull() || op.Type() != value::ValueType::String()) return "";
  const std::string_view text = strings::TrimSpace(op.AsString());
  if (text == "create" || text == "delete" || text == "update") return std::string(text);
  return "";
}

value::TypedValue InferOrOverrideOperation(bool attrsPresent, const value::TypedValue& attrs,
                                           bool priorPresent, const value::TypedValue& prior,
                                           const value::TypedValue& meta) {
  // The trimmed name serves this test only and isn't written back into `meta`.
  if (!OperationFromMetadata(meta).empty()) return meta;
  return BuildMetaWithOperation(meta,
                                InferOperationFromBlocks(attrsPresent, attrs, priorPresent, prior));
}

StaticEmptiness StaticallyEmptyAttrs(const vyr::Attribute* attr) {
  if (attr == nullptr || attr->Expr == nullptr) return {true, true};
  // Both node classes are final: the exact type tells them without a search of the hierarchy.
  const vyr::Expression& expr = *attr->Expr;
  if (typeid(expr) == typeid(vyr::vyrsyntax::ObjectConsExpr)) {
    // Counts items without looking at their values, so `{ a = null }` is not empty, in line with
    // `IsEmptyAttrs`.
    return {static_cast<const vyr::vyrsyntax::ObjectConsExpr&>(expr).Items.empty(), true};
  }
  if (typeid(expr) == typeid(vyr::vyrsyntax::LiteralValueExpr)) {
    return {IsEmptyAttrs(static_cast<const vyr::vyrsyntax::LiteralValueExpr&>(expr).Val), true};
  }
  // A reference such as `local.x` may still turn out empty, so `Empty` tells nothing here and
  // callers must look at `Decided`.
  return {false, false};
}

}  // namespace ovpolicy::test
