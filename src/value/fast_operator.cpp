/*
 * Computes operators straight from their operands and gives none whenever it can't, which sends
 * the caller to the framework path. The binary entry point narrows in stages: numbers or bools
 * held in the handle, then equality with a null, then plain operands chosen by kind. A stage that
 * gives no result falls through to the next, so their order matters. The unary entry point works
 * the same way without the null stage. Binary arithmetic that fails also ends as none, with its
 * error dropped.
 */
#include "value/fast_operator.h"

#include <cstdint>

#include "value/value_node.h"

namespace ovpolicy::value {
namespace {

using detail::ValueAccess;

// Known, not null and without top-level marks (a known unmarked value holds no marks inside
// unless it is a collection, which no operator here takes directly).
bool Plain(const TypedValue& v) { return v.IsKnown() && !v.IsNull() && !v.IsMarked(); }

bool IsPrimitive(TypeKind k) {
  return k == TypeKind::Number || k == TypeKind::String || k == TypeKind::Bool;
}

// The error is dropped because the caller, on none, runs the framework path and gets that path's
// own result.
std::optional<TypedValue> FromExpected(Expected<TypedValue> r) {
  if (!r) return std::nullopt;
  return std::move(r).value();
}

// Two bools in the handle (an inline bool is known and unmarked).
std::optional<TypedValue> InlineBools(Operator op, bool x, bool y) {
  // An operator such as Add gives none here and again in the main switch, where its case asks for
  // two numbers.
  switch (op) {
    case Operator::Or: return BoolVal(x || y);
    case Operator::And: return BoolVal(x && y);
    case Operator::Equal: return BoolVal(x == y);
    case Operator::NotEqual: return BoolVal(x != y);
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<TypedValue> FastBinaryOperator(Operator op, const TypedValue& a,
                                             const TypedValue& b) {
  if (ValueAccess::IsInlineInt(a) && ValueAccess::IsInlineInt(b)) {
    // None isn't final here: INT64_MAX + 1 overflows and 7 / 2 is inexact, so both go on to
    // AddValues or DivideValues below.
    if (auto r = InlineIntOperator(op, ValueAccess::InlineInt(a), ValueAccess::InlineInt(b)))
      return r;
  }
  if (ValueAccess::IsInlineBool(a) && ValueAccess::IsInlineBool(b)) {
    if (auto r = InlineBools(op, ValueAccess::InlineBool(a), ValueAccess::InlineBool(b))) return r;
  }
  // Equality with a null, of two known values without marks at any depth: whether both are
  // null, whatever their types.
  if ((op == Operator::Equal || op == Operator::NotEqual) && (a.IsNull() || b.IsNull()) &&
      !a.IsNoValue() && !b.IsNoValue() && a.IsKnown() && b.IsKnown() && !a.ContainsMarked() &&
      !b.ContainsMarked()) {
    const bool same = a.IsNull() && b.IsNull();
    return BoolVal(op == Operator::Equal ? same : !same);
  }
  // Must come after the null case: Plain rejects nulls, so testing it first would turn every
  // equality with a null into none.
  if (!Plain(a) || !Plain(b)) return std::nullopt;
  const TypeKind ka = a.Kind();
  const TypeKind kb = b.Kind();
  const bool numbers = ka == TypeKind::Number && kb == TypeKind::Number;
  const bool bools = ka == TypeKind::Bool && kb == TypeKind::Bool;
  switch (op) {
    case Operator::Or:
      // Operands aren't converted: the string "true" gives none and is left to the framework path.
      if (!bools) return std::nullopt;
      return BoolVal(a.AsBool() || b.AsBool());
    case Operator::And:
      if (!bools) return std::nullopt;
      return BoolVal(a.AsBool() && b.AsBool());
    case Operator::Equal:
    case Operator::NotEqual: {
      if (!IsPrimitive(ka) || !IsPrimitive(kb)) return std::nullopt;
      // Different kinds are unequal without any conversion: the number 5 and the string "5" give
      // false for Equal and true for NotEqual.
      bool same = ka == kb;
      if (same && ka == TypeKind::String) {
        same = a.AsString() == b.AsString();
      } else if (same) {
        // Only two numbers or two bools get here, since strings are compared above and differing
        // kinds have already left `same` false.
        same = Equals(a, b).True();
      }
      return BoolVal(op == Operator::Equal ? same : !same);
    }
    case Operator::Greater:
      if (!numbers) return std::nullopt;
      return GreaterThan(a, b);
    case Operator::GreaterOrEqual:
      if (!numbers) return std::nullopt;
      return GreaterThanOrEqual(a, b);
    case Operator::Less:
      if (!numbers) return std::nullopt;
      return LessThan(a, b);
    case Operator::LessOrEqual:
      if (!numbers) return std::nullopt;
      return LessThanOrEqual(a, b);
    case Operator::Add:
      if (!numbers) return std::nullopt;
      return FromExpected(AddValues(a, b));
    case Operator::Subtract:
      if (!numbers) return std::nullopt;
      return FromExpected(SubtractValues(a, b));
    case Operator::Multiply:
      if (!numbers) return std::nullopt;
      return FromExpected(MultiplyValues(a, b));
    case Operator::Divide:
      if (!numbers) return std::nullopt;
      return FromExpected(DivideValues(a, b));
    case Operator::Modulo:
      if (!numbers) return std::nullopt;
      return FromExpected(ModuloValues(a, b));
    default: return std::nullopt;
  }
}

std::optional<TypedValue> FastUnaryOperator(Operator op, const TypedValue& a) {
  // The negation of INT64_MIN doesn't fit in int64 and would overflow, so that value is left to
  // NegateValue below.
  if (op == Operator::Negate && ValueAccess::IsInlineInt(a) &&
      ValueAccess::InlineInt(a) != INT64_MIN) {
    return NumberIntVal(-ValueAccess::InlineInt(a));
  }
  if (op == Operator::Not && ValueAccess::IsInlineBool(a)) {
    return BoolVal(!ValueAccess::InlineBool(a));
  }
  if (!Plain(a)) return std::nullopt;
  const TypeKind k = a.Kind();
  if (op == Operator::Not && k == TypeKind::Bool) return BoolVal(!a.AsBool());
  if (op == Operator::Negate && k == TypeKind::Number) return NegateValue(a);
  return std::nullopt;
}

}  // namespace ovpolicy::value
