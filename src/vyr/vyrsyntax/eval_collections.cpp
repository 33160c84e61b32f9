// Evaluation of the tuple and object constructors and of object keys.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/convert.h"
#include "value/text.h"
#include "value/value.h"
#include "vyr/vyrsyntax/eval.h"
#include "vyr/vyrsyntax/eval_build_support.h"
#include "vyr/vyrsyntax/eval_support.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// The items of an object constructor so far.
struct ObjectState {
  std::vector<std::pair<std::string, value::TypedValue>> attrs;
  value::MarkSet keyMarks;
  bool usable = true;  // every key so far could be used
  vyr::Diagnostics diags;
};

// Takes one evaluated item into the state (kept out of line: constructors nest, and this is
// the work between two recursive evaluations).
[[gnu::noinline]] void AddItem(ObjectState& st, const ObjectConsItem& item, vyr::ValueResult kr,
                               vyr::ValueResult vr, const vyr::EvalContext* ctx) {
  st.diags.Extend(kr.Diags);
  st.diags.Extend(vr.Diags);
  if (kr.Diags.HasErrors()) {
    st.usable = false;
    return;
  }
  if (kr.Value.IsNull()) {
    st.diags.Append(EvalError("Null value as key", "Can't use a null value as a key.",
                              item.KeyExpr->Range(), std::nullopt, *item.KeyExpr, ctx));
    st.usable = false;
    return;
  }
  auto [key, marks] = kr.Value.Unmark();
  st.keyMarks = st.keyMarks.Union(marks);
  auto converted = value::Convert(key, value::ValueType::String());
  if (!converted) {
    st.diags.Append(EvalError("Incorrect key type",
                              "Can't use this value as a key: " + converted.error().Text() + ".",
                              item.KeyExpr->Range(), std::nullopt, *item.KeyExpr, ctx));
    st.usable = false;
    return;
  }
  if (!converted->IsKnown()) {
    st.usable = false;
    return;
  }
  // A later item of the same name replaces an earlier one (the library keeps the last).
  st.attrs.emplace_back(converted->Unmark().first.AsString(), std::move(vr.Value));
}

// Takes one evaluated item whose key is the plain attribute name `name` into the state, as
// `AddItem` would with the string `name` as the key's value.
[[gnu::noinline]] void AddNamedItem(ObjectState& st, std::string_view name, vyr::ValueResult vr) {
  st.diags.Extend(vr.Diags);
  st.attrs.emplace_back(name, std::move(vr.Value));
}

[[gnu::noinline]] vyr::ValueResult FinishObject(ObjectState& st, const ObjectConsExpr& expr,
                                                const vyr::EvalContext* ctx) {
  if (!st.usable) return {value::DynamicVal(), std::move(st.diags)};
  value::TypedValue obj =
      BuiltOrDepthError(value::ObjectVal(std::move(st.attrs)), expr, ctx, st.diags);
  if (obj.IsKnown()) obj = value::MarkedWith(std::move(obj), st.keyMarks);
  return {std::move(obj), std::move(st.diags)};
}

[[gnu::noinline]] vyr::ValueResult AmbiguousKey(const ObjectConsKeyExpr& expr) {
  vyr::ValueResult res{value::DynamicVal(), {}};
  res.Diags.Append(vyr::MakeDiagnostic(
      vyr::DiagError, "Ambiguous attribute key",
      "If this expression is intended to be a reference, wrap it in parentheses. If it's "
      "instead intended as a literal name containing periods, wrap it in quotes to create a "
      "string literal.",
      expr.Wrapped->Range()));
  return res;
}

// The literal name of a key that is a bare name (what `LiteralName` gives for it), read in
// place; null for every other key, whose literal name, if any, `LiteralName` works out.
std::optional<std::string_view> BareKeyName(const ObjectConsKeyExpr& key) {
  if (key.ForceNonLiteral || !key.Wrapped || key.Wrapped->Kind() != ExprKind::ScopeTraversal) {
    return std::nullopt;
  }
  const StepPack& t = static_cast<const ScopeTraversalExpr&>(*key.Wrapped).Steps;
  if (t.size() != 1 || t.Kind(0) != StepKind::Root || t.Name(0).empty()) return std::nullopt;
  return t.Name(0);
}

// The name of an item whose key is a bare name that NFC leaves as it is: the attribute name it
// gives. Null for every other key, which is evaluated.
std::optional<std::string_view> PlainItemName(const Expression& key) {
  if (key.Kind() != ExprKind::ObjectConsKey) return std::nullopt;
  std::optional<std::string_view> name = BareKeyName(static_cast<const ObjectConsKeyExpr&>(key));
  if (name && value::MayNeedNfcFast(*name)) return std::nullopt;
  return name;
}

}  // namespace

vyr::ValueResult EvalTupleCons(const TupleConsExpr& expr, const vyr::EvalContext* ctx) {
  vyr::ValueResult res;
  std::vector<value::TypedValue> elems;
  elems.reserve(expr.Exprs.size());
  for (const auto& e : expr.Exprs) {
    vyr::ValueResult er = Evaluate(*e, ctx);
    res.Diags.Extend(er.Diags);
    elems.push_back(std::move(er.Value));
  }
  res.Value = BuiltOrDepthError(value::TupleVal(std::move(elems)), expr, ctx, res.Diags);
  return res;
}

vyr::ValueResult EvalObjectConsKey(const ObjectConsKeyExpr& expr, const vyr::EvalContext* ctx) {
  if (!expr.ForceNonLiteral) {
    if (expr.Wrapped && expr.Wrapped->Kind() == ExprKind::ScopeTraversal &&
        static_cast<const ScopeTraversalExpr&>(*expr.Wrapped).Steps.size() > 1) {
      return AmbiguousKey(expr);
    }
    if (std::optional<std::string_view> name = BareKeyName(expr)) {
      return {value::StringVal(*name), {}};
    }
    if (std::string name = expr.LiteralName(); !name.empty()) {
      return {value::StringVal(name), {}};
    }
  }
  return Evaluate(*expr.Wrapped, ctx);
}

vyr::ValueResult EvalObjectCons(const ObjectConsExpr& expr, const vyr::EvalContext* ctx) {
  ObjectState st;
  st.attrs.reserve(expr.Items.size());
  for (const auto& item : expr.Items) {
    // A bare name, the usual key, is the attribute name as it stands.
    if (std::optional<std::string_view> name = PlainItemName(*item.KeyExpr)) {
      AddNamedItem(st, *name, Evaluate(*item.ValueExpr, ctx));
      continue;
    }
    vyr::ValueResult kr = Evaluate(*item.KeyExpr, ctx);
    AddItem(st, item, std::move(kr), Evaluate(*item.ValueExpr, ctx), ctx);
  }
  return FinishObject(st, expr, ctx);
}

}  // namespace ovpolicy::vyr::vyrsyntax
