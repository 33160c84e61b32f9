// Evaluation of splats, their placeholders and the placeholders of broken expressions.
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "value/convert.h"
#include "value/value.h"
#include "vyr/vyrsyntax/eval.h"
#include "vyr/vyrsyntax/eval_support.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

using value::TypedValue;
using value::ValueType;

bool IsSequenceType(const ValueType& t) { return t.IsList() || t.IsSet() || t.IsTuple(); }

// The type of a value for building a collection type (the no-value reads as dynamic).
ValueType TypeOf(const TypedValue& v) {
  const ValueType& t = v.Type();
  return t.IsNil() ? ValueType::Dynamic() : t;
}

struct Probe {
  ValueType type;
  vyr::Diagnostics diags;
};

// Evaluates `Each` on `element` in a fresh child of `ctx` (a top context when `ctx` is null)
// that binds the placeholder to it.
vyr::ValueResult EachOn(const SplatExpr& expr, const vyr::EvalContext* ctx, TypedValue element) {
  std::shared_ptr<const vyr::EvalContext> child =
      vyr::EvalContext::NewPlaceholderChild(ctx, *expr.Item, std::move(element));
  return Evaluate(*expr.Each, child.get());
}

// Evaluates `Each` once on an unknown element of `elem`.
ValueType ProbeElement(const SplatExpr& expr, const vyr::EvalContext* ctx, const ValueType& elem,
                       vyr::Diagnostics& diags) {
  vyr::ValueResult r = EachOn(expr, ctx, value::UnknownVal(elem));
  diags.Extend(r.Diags);
  return TypeOf(r.Value);
}

// Works out the result type without elements.
Probe TypeProbe(const SplatExpr& expr, const vyr::EvalContext* ctx, const ValueType& source) {
  Probe p{ValueType::Dynamic(), {}};
  if (!source.IsList() && !source.IsSet() && !source.IsTuple()) return p;
  if (source.IsTuple()) {
    std::vector<ValueType> types;
    for (const ValueType& et : source.TupleElementTypes()) {
      types.push_back(ProbeElement(expr, ctx, et, p.diags));
    }
    p.type = ValueType::Tuple(std::move(types));
  } else {
    p.type = ValueType::List(ProbeElement(expr, ctx, source.ElementType(), p.diags));
  }
  return p;
}

// The list of `vals` when they have one element type (values of the dynamic type aside) or
// unify to one; otherwise, when no common element type exists, their tuple.
value::Expected<TypedValue> ListOfResults(std::vector<TypedValue> vals) {
  const ValueType* common = nullptr;
  bool same = true;
  for (const TypedValue& v : vals) {
    const ValueType& t = v.Type();
    if (t.IsDynamic()) continue;
    if (common == nullptr) {
      common = &t;
    } else if (!(t == *common)) {
      same = false;
      break;
    }
  }
  // With one element type only the depth limit can make the list fail.
  if (same) return value::ListVal(std::move(vals));
  std::vector<ValueType> types;
  std::vector<std::size_t> typed;  // positions of the values that take part in unification
  for (std::size_t i = 0; i < vals.size(); ++i) {
    if (vals[i].Type().IsDynamic()) continue;
    types.push_back(TypeOf(vals[i]));
    typed.push_back(i);
  }
  if (auto u = value::Unify(types)) {
    std::vector<TypedValue> conv = vals;
    bool ok = true;
    for (std::size_t k = 0; k < typed.size() && ok; ++k) {
      if (!u->Conversions[k]) continue;
      auto c = (*u->Conversions[k])(vals[typed[k]]);
      ok = c.has_value();
      if (ok) conv[typed[k]] = std::move(c).value();
    }
    if (ok) {
      auto unified = value::ListVal(std::move(conv));
      if (unified) return unified;
    }
  }
  return value::TupleVal(std::move(vals));
}

}  // namespace

vyr::ValueResult EvalAnonSymbol(const AnonSymbolExpr& expr, const vyr::EvalContext* ctx) {
  const TypedValue* bound = ctx != nullptr ? ctx->LookupPlaceholder(expr) : nullptr;
  return {bound != nullptr ? *bound : value::DynamicVal(), {}};
}

vyr::ValueResult EvalExprSyntaxError(const ExprSyntaxError& expr, const vyr::EvalContext*) {
  return {expr.Placeholder, expr.CopyParseDiags()};
}

vyr::ValueResult EvalSplat(const SplatExpr& expr, const vyr::EvalContext* ctx) {
  vyr::ValueResult src = Evaluate(*expr.Source, ctx);
  vyr::Diagnostics diags = std::move(src.Diags);
  if (diags.HasErrors()) return {value::DynamicVal(), std::move(diags)};

  TypedValue source = std::move(src.Value);
  const ValueType srcType = source.Type();

  if (source.IsNull()) {
    if (IsSequenceType(srcType)) {
      diags.Append(EvalError(
          "Splat of null value",
          "Splat expressions (with the * symbol) cannot be applied to null sequences.",
          expr.Source->Range(), vyr::RangeBetween(expr.Source->Range(), expr.MarkerRange()),
          *expr.Source, ctx));
      return {value::DynamicVal(), std::move(diags)};
    }
    return {value::EmptyTupleVal().WithSameMarks(source), std::move(diags)};
  }

  if (srcType.IsDynamic()) return {value::DynamicVal().WithSameMarks(source), std::move(diags)};

  bool unknownMayBeNull = false;
  if (!IsSequenceType(srcType)) {
    unknownMayBeNull = !source.IsKnown() && source.Range().CouldBeNull();
    auto tuple = value::TupleVal({source});
    if (!tuple) {
      diags.Append(EvalError("Invalid splat source", tuple.error().Text() + ".",
                             expr.Source->Range(), expr.SrcRange(), *expr.Source, ctx));
      return {value::DynamicVal(), std::move(diags)};
    }
    source = std::move(tuple).value().WithSameMarks(source);
  }

  if (!source.IsKnown()) {
    const ValueType type = source.Type();
    Probe probe = TypeProbe(expr, ctx, type);
    diags.Extend(probe.diags);
    TypedValue result = value::UnknownVal(probe.type);
    if (!probe.type.IsDynamic()) {
      value::RefinementBuilder b = result.Refine();
      b.NotNull();
      if (probe.type.IsList() && (type.IsList() || type.IsSet())) {
        value::ValueRange range = source.Range();
        b.CollectionLengthLowerBound(range.LengthLowerBound());
        b.CollectionLengthUpperBound(range.LengthUpperBound());
      }
      auto refined = b.Build();
      if (refined) result = std::move(refined).value();
    }
    return {result.WithSameMarks(source), std::move(diags)};
  }

  auto [content, marks] = source.Unmark();
  const ValueType type = content.Type();

  std::vector<TypedValue> vals;
  vals.reserve(static_cast<std::size_t>(content.LengthInt()));
  bool failed = false;
  // One scope private to this evaluation binds each element in turn (a diagnostic keeps a copy
  // of it as bound then), so threads sharing `ctx` never see each other's elements and do not
  // count references to `ctx` once per element.
  std::shared_ptr<vyr::EvalContext> scope = vyr::EvalContext::NewScope(ctx);
  for (value::Element el : content.Elements()) {
    scope->BindPlaceholder(*expr.Item, std::move(el.Value));
    vyr::ValueResult r = Evaluate(*expr.Each, scope.get());
    if (r.Diags.HasErrors()) failed = true;
    diags.Extend(r.Diags);
    vals.push_back(std::move(r.Value));
  }

  if (unknownMayBeNull) return {value::DynamicVal().WithMarks(marks), std::move(diags)};

  if (failed) {
    Probe probe = TypeProbe(expr, ctx, type);
    return {value::UnknownVal(probe.type).WithMarks(marks), std::move(diags)};
  }

  if (type.IsList() || type.IsSet()) {
    if (vals.empty()) {
      Probe probe = TypeProbe(expr, ctx, type);
      diags.Extend(probe.diags);
      return {value::ListValEmpty(probe.type.ElementType()).WithMarks(marks), std::move(diags)};
    }
    auto list = ListOfResults(std::move(vals));
    if (!list) {
      diags.Append(EvalError("Invalid splat result", list.error().Text() + ".", expr.SrcRange(),
                             std::nullopt, expr, ctx));
      return {value::DynamicVal(), std::move(diags)};
    }
    return {value::MarkedWith(std::move(list).value(), marks), std::move(diags)};
  }

  auto tuple = value::TupleVal(std::move(vals));
  if (!tuple) {
    diags.Append(EvalError("Invalid splat result", tuple.error().Text() + ".", expr.SrcRange(),
                           std::nullopt, expr, ctx));
    return {value::DynamicVal(), std::move(diags)};
  }
  return {value::MarkedWith(std::move(tuple).value(), marks), std::move(diags)};
}

}  // namespace ovpolicy::vyr::vyrsyntax
