// Evaluation of the conditional operator.
#include <array>
#include <limits>
#include <optional>
#include <utility>

#include "value/convert.h"
#include "value/value.h"
#include "vyr/vyrsyntax/conditional_mismatch.h"
#include "vyr/vyrsyntax/eval.h"
#include "vyr/vyrsyntax/eval_support.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

using value::TypedValue;
using value::ValueType;

// True for exactly the unmarked null of the dynamic type (a bare `null` literal).
bool IsBareNull(const TypedValue& v) {
  // The null of a concrete type, such as string, fails this test so that its type still takes part
  // in unification. A marked null fails it too and falls to the dynamic case of FindResultType.
  return v.IsKnown() && v.IsNull() && !v.IsNoValue() && v.Type().IsDynamic() && !v.IsMarked();
}

// Known, not null and unmarked.
bool IsPlain(const TypedValue& v) { return v.IsKnown() && !v.IsNull() && !v.IsMarked(); }

// Both results plain and of one primitive type: they need no unification, conversion or marks.
bool SamePlainPrimitive(const TypedValue& t, const TypedValue& f) {
  if (!IsPlain(t) || !IsPlain(f)) return false;
  // Comparing kinds is enough for these three, since none of them has an element or attribute type
  // that could differ.
  const value::TypeKind k = t.Type().Kind();
  return k == f.Type().Kind() && (k == value::TypeKind::Number || k == value::TypeKind::String ||
                                  k == value::TypeKind::Bool);
}

// The common type of both results, with the conversion each needs to reach it. An empty conversion
// means that the value is used as it is.
struct ResultType {
  ValueType type;
  std::optional<value::Conversion> trueConv;
  std::optional<value::Conversion> falseConv;
};

// Works from the two results alone, so the type does not depend on which one is chosen. The bare
// null tests must come first, because a bare null also has the dynamic type and would otherwise
// make the whole result dynamic. For `c ? null : 5` the type is number, and only the true side
// gets a conversion. No common type gives nullopt, which the caller reports.
std::optional<ResultType> FindResultType(const TypedValue& t, const TypedValue& f) {
  // Two bare nulls also leave here, with the dynamic type.
  if (IsBareNull(t)) {
    ValueType type = f.Type();
    return ResultType{type, value::GetConversionUnsafe(ValueType::Dynamic(), type), std::nullopt};
  }
  if (IsBareNull(f)) {
    ValueType type = t.Type();
    return ResultType{type, std::nullopt, value::GetConversionUnsafe(ValueType::Dynamic(), type)};
  }
  // While one type is still open there is nothing to unify, so the chosen value later passes
  // through unconverted.
  if (t.Type().IsDynamic() || f.Type().IsDynamic()) {
    return ResultType{ValueType::Dynamic(), std::nullopt, std::nullopt};
  }
  std::array<ValueType, 2> types = {t.Type(), f.Type()};
  // The conversions come back in the order of `types`, the true result first. Each can still fail
  // on a particular value, which EvalConditional checks when it applies one.
  auto u = value::UnifyUnsafe(types);
  if (!u) return std::nullopt;
  return ResultType{u->Type, u->Conversions[0], u->Conversions[1]};
}

// The lower (or, with `upper`, the higher) of two number bounds; ties are inclusive when either
// bound is.
value::NumberBound PickBound(const value::NumberBound& t, const value::NumberBound& f, bool upper) {
  // Bounds 2 and 5 give 2 as the lower and 5 as the upper, so the range covers both results. An
  // exclusive 3 against an inclusive 3 gives an inclusive 3, since one result may be exactly 3.
  int cmp = t.Value.Compare(f.Value);
  if (cmp == 0) return {true, f.Value, t.Inclusive || f.Inclusive};
  if (upper ? cmp > 0 : cmp < 0) return t;
  return f;
}

// The unknown result of an unknown condition, refined with what both results promise.
TypedValue UnknownConditionResult(const ValueType& type, const TypedValue& t, const TypedValue& f) {
  // The result is null whichever way the condition turns out, so it need not be unknown.
  if (t.IsNull() && f.IsNull()) return value::NullVal(type);
  const value::ValueRange tr = t.Range();
  const value::ValueRange fr = f.Range();
  const bool notNull = tr.DefinitelyNotNull() && fr.DefinitelyNotNull();
  TypedValue unknown = value::UnknownVal(type);
  value::RefinementBuilder b = unknown.Refine();
  if (notNull) b.NotNull();
  const ValueType& tt = t.Type();
  const ValueType& ft = f.Type();
  // This tests the types of the results themselves, not `type`, as bounds taken before a
  // conversion need not describe the converted value.
  if (tt == ValueType::Number() && ft == ValueType::Number()) {
    value::NumberBound tl = tr.NumberLowerBound(), fl = fr.NumberLowerBound();
    // If one side has no bound, the merged range stays open there: 2 to 5 against "at least 3"
    // keeps the lower bound 2 and gets no upper bound.
    if (tl.Present && fl.Present) {
      value::NumberBound lo = PickBound(tl, fl, false);
      b.NumberLowerBound(lo.Value, lo.Inclusive);
    }
    value::NumberBound tu = tr.NumberUpperBound(), fu = fr.NumberUpperBound();
    if (tu.Present && fu.Present) {
      value::NumberBound hi = PickBound(tu, fu, true);
      b.NumberUpperBound(hi.Value, hi.Inclusive);
    }
  } else if (tt.IsCollection() && ft.IsCollection() && tt == ft) {
    // Lengths of exactly 2 and exactly 5 give a range of 2 to 5. A lower bound of 0 or an upper
    // bound of the int64 maximum says nothing, so neither is set.
    std::int64_t lo = std::min(tr.LengthLowerBound(), fr.LengthLowerBound());
    std::int64_t hi = std::max(tr.LengthUpperBound(), fr.LengthUpperBound());
    if (lo > 0) b.CollectionLengthLowerBound(lo);
    if (hi < std::numeric_limits<std::int64_t>::max()) b.CollectionLengthUpperBound(hi);
  }
  auto built = b.Build();
  // When the refinements cannot be built, only the not-null promise is kept.
  if (built) return std::move(built).value();
  return notNull ? value::RefineNotNull(unknown) : unknown;
}

}  // namespace

// Both results are evaluated before the condition, because the result type needs both. The
// diagnostics of a result are reported only when that result is chosen.
vyr::ValueResult EvalConditional(const ConditionalExpr& expr, const vyr::EvalContext* ctx) {
  vyr::ValueResult tres = Evaluate(*expr.TrueResult, ctx);
  vyr::ValueResult fres = Evaluate(*expr.FalseResult, ctx);

  // Plain results of one primitive type and a plain bool condition: the chosen result as it is.
  std::optional<vyr::ValueResult> early;
  if (SamePlainPrimitive(tres.Value, fres.Value)) {
    vyr::ValueResult c = Evaluate(*expr.Condition, ctx);
    if (IsPlain(c.Value) && c.Value.Type().Kind() == value::TypeKind::Bool) {
      vyr::ValueResult& chosen = c.Value.True() ? tres : fres;
      c.Diags.Extend(chosen.Diags);
      return {std::move(chosen.Value), std::move(c.Diags)};
    }
    // An unknown, marked, null or non-bool condition takes the general path, which reuses this
    // evaluation instead of running the condition twice.
    early = std::move(c);
  }

  std::optional<ResultType> rt = FindResultType(tres.Value, fres.Value);
  if (!rt) {
    vyr::Diagnostics diags;
    diags.Append(
        EvalError("Inconsistent conditional result types",
                  "The true and false result expressions must have consistent types. " +
                      DescribeConditionalTypeMismatch(tres.Value.Type(), fres.Value.Type()) + ".",
                  vyr::RangeBetween(expr.TrueResult->Range(), expr.FalseResult->Range()),
                  expr.SrcRange(), expr, ctx));
    return {value::DynamicVal(), std::move(diags)};
  }
  const ValueType& type = rt->type;

  vyr::ValueResult cres = early ? std::move(*early) : Evaluate(*expr.Condition, ctx);
  vyr::Diagnostics diags = cres.Diags;

  if (cres.Value.IsNull()) {
    diags.Append(EvalError("Null condition",
                           "The condition value is null. Conditions must either be true or false.",
                           expr.Condition->Range(), expr.SrcRange(), *expr.Condition, ctx));
    // The result type is already settled, so the unknown keeps it for the enclosing expressions.
    return {value::UnknownVal(type), std::move(diags)};
  }

  auto [cond, condMarks] = cres.Value.Unmark();
  auto [tval, trueMarks] = tres.Value.Unmark();
  auto [fval, falseMarks] = fres.Value.Unmark();
  // The marks of the result not chosen are joined as well, so a mark on either side or on the
  // condition reaches the outcome.
  const value::MarkSet marks = condMarks.Union(trueMarks).Union(falseMarks);

  if (!cond.IsKnown()) {
    return {UnknownConditionResult(type, tval, fval).WithMarks(marks), std::move(diags)};
  }

  auto b = value::Convert(cond, ValueType::Bool());
  if (!b) {
    diags.Append(EvalError("Incorrect condition type",
                           "The condition expression must be of type bool.",
                           expr.Condition->Range(), expr.SrcRange(), *expr.Condition, ctx));
    return {value::UnknownVal(type), std::move(diags)};
  }
  // A known, non-null condition converts to a known, non-null bool.
  const bool chooseTrue = b.value().True();
  const TypedValue& chosen = chooseTrue ? tval : fval;
  const std::optional<value::Conversion>& conv = chooseTrue ? rt->trueConv : rt->falseConv;
  const Expression& branch = chooseTrue ? *expr.TrueResult : *expr.FalseResult;
  diags.Extend(chooseTrue ? tres.Diags : fres.Diags);

  TypedValue out = chosen;
  if (conv) {
    // Types that unify do not guarantee that this value converts. On failure the result becomes an
    // unknown of the common type, which still receives the marks below.
    auto c = (*conv)(chosen);
    if (c) {
      out = std::move(c).value();
    } else {
      diags.Append(EvalError("Inconsistent conditional result types",
                             std::string("The ") + (chooseTrue ? "true" : "false") +
                                 " result value has the wrong type: " + c.error().Text() + ".",
                             branch.Range(), expr.SrcRange(), branch, ctx));
      out = value::UnknownVal(type);
    }
  }
  return {value::MarkedWith(std::move(out), marks), std::move(diags)};
}

}  // namespace ovpolicy::vyr::vyrsyntax
