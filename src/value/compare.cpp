// Equality (language and strict), comparisons, logic and arithmetic on values.

#include <algorithm>

#include "value/value.h"
#include "value/value_node.h"

namespace ovpolicy::value {

using detail::Content;
using detail::ElementsOf;
using detail::PairsOf;
using detail::State;
using detail::ValueAccess;
using detail::ValueNode;

// ---- Strict identity ----

bool TypedValue::RawEquals(const TypedValue& other) const {
  // A tag mismatch settles it at once, so a number held inline never matches one held in a node.
  // Whatever builds a value must therefore pick one form for equal content.
  if (tag_ != other.tag_) return false;
  if (tag_ == kNoValue) return true;
  // Bools and inline integers share the int_ field. The tag check above is what keeps true apart
  // from the integer 1.
  if (tag_ == kBool) return int_ == other.int_;
  if (tag_ == kInt) return int_ == other.int_;
  if (tag_ == kStringNode) {
    return detail::ShortStringBytes(node_) == detail::ShortStringBytes(other.node_);
  }
  const ValueNode& a = *Node();
  const ValueNode& b = *other.Node();
  // A shared node is identical to itself, which saves walking a deep tree.
  if (&a == &b) return true;
  // Unlike language equality, type and marks count here: a null string differs from a null number,
  // and a marked value from its unmarked twin. Matching payload indexes also make the std::get
  // calls below valid for both sides, since std::get throws on the wrong alternative.
  if (a.State != b.State || a.Payload.index() != b.Payload.index() || !(a.Type == b.Type) ||
      !(a.Marks == b.Marks)) {
    return false;
  }
  switch (a.Payload.index()) {
    case detail::kNone: {
      const auto& x = detail::RefinementsOf(a);
      const auto& y = detail::RefinementsOf(b);
      // Refinements are equal if both sides hold the same pointer, including no refinements at
      // all, or if both exist and their contents match. If only one side has them, the values
      // differ.
      return x == y || (x && y && *x == *y);
    }
    case detail::kNumber:
      return std::get<detail::kNumber>(a.Payload) == std::get<detail::kNumber>(b.Payload);
    case detail::kString: return detail::StringBytesOf(&a) == detail::StringBytesOf(&b);
    case detail::kElements: {
      const auto& x = std::get<detail::kElements>(a.Payload);
      const auto& y = std::get<detail::kElements>(b.Payload);
      if (x.size() != y.size()) return false;
      // Elements are compared by position for every type stored this way, sets included, so
      // identical sets must also hold their elements in the same order.
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!x[i].RawEquals(y[i])) return false;
      }
      return true;
    }
    case detail::kPairs: {
      const auto& x = std::get<detail::kPairs>(a.Payload);
      const auto& y = std::get<detail::kPairs>(b.Payload);
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i].first != y[i].first || !x[i].second.RawEquals(y[i].second)) return false;
      }
      return true;
    }
    case detail::kCapsule:
      // Capsule contents are opaque here, so the capsule type supplies the comparison. Both sides
      // can use a's type because the types were found equal above.
      return a.Type.CapsuleTypeOf()->PayloadRawEquals(std::get<detail::kCapsule>(a.Payload).get(),
                                                      std::get<detail::kCapsule>(b.Payload).get());
    case detail::kWrapped:
      return std::get<detail::kWrapped>(a.Payload).RawEquals(std::get<detail::kWrapped>(b.Payload));
    // Any other payload adds nothing to compare once state, type, marks and payload index agree.
    default: return true;
  }
}

// ---- Language equality ----

namespace {

// Three-valued answer used while comparing. Unknown means the operands seen so far allow both
// outcomes, and it becomes an unknown bool only in TriValue.
enum class Tri : std::uint8_t { False, True, Unknown };

TypedValue TriValue(Tri t) {
  switch (t) {
    case Tri::False: return False();
    case Tri::True: return True();
    // An equality test yields true or false once its operands are known, never null, so the
    // unknown result can promise that.
    default: return RefineNotNull(UnknownVal(ValueType::Bool()));
  }
}

// True only if no number can lie in both ranges. A missing bound proves nothing.
bool NumberRangesDisjoint(const ValueRange& a, const ValueRange& b) {
  // a lies entirely above b?
  auto above = [](const ValueRange& x, const ValueRange& y) {
    NumberBound lo = x.NumberLowerBound();
    NumberBound hi = y.NumberUpperBound();
    if (!lo.Present || !hi.Present) return false;
    int c = lo.Value.Compare(hi.Value);
    // Ranges that touch at one point are still disjoint if either end is open: for [1,5) and 5,
    // both bounds are 5 but the upper one is exclusive, so they cannot be equal.
    return c > 0 || (c == 0 && !(lo.Inclusive && hi.Inclusive));
  };
  return above(a, b) || above(b, a);
}

// True if the prefixes alone rule out equality. For a known string the range prefix is taken as
// its whole text, while for an unknown it is only the start.
bool PrefixesExclude(const TypedValue& a, const ValueRange& ra, const TypedValue& b,
                     const ValueRange& rb) {
  std::string_view pa = ra.StringPrefix();
  std::string_view pb = rb.StringPrefix();
  bool knownA = a.IsKnown() && !a.IsNull() && a.Type().Kind() == TypeKind::String;
  bool knownB = b.IsKnown() && !b.IsNull() && b.Type().Kind() == TypeKind::String;
  // A known string must begin with the other side's required prefix: "a" is excluded by prefix
  // "ab", but "abc" is not.
  if (knownA && !knownB) return !pa.starts_with(pb);
  if (knownB && !knownA) return !pb.starts_with(pa);
  if (knownA && knownB) return pa != pb;
  // With two unknowns, one prefix has to extend the other. "a" and "ab" can still meet in "abc",
  // while "ab" and "ac" cannot.
  return !(pa.starts_with(pb) || pb.starts_with(pa));
}

// Either side is a shallow unknown (not of Dynamic), or a null is involved with an unknown.
Tri ByRanges(const TypedValue& a, const TypedValue& b) {
  ValueRange ra = a.Range();
  ValueRange rb = b.Range();
  bool nullA = a.IsKnown() && a.IsNull();
  bool nullB = b.IsKnown() && b.IsNull();
  // A null can equal an unknown only while that unknown may itself turn out null. Nulls are
  // settled before the range tests below, which are about non-null contents.
  if ((nullA && rb.DefinitelyNotNull()) || (nullB && ra.DefinitelyNotNull())) return Tri::False;
  if (nullA || nullB) return Tri::Unknown;
  if (NumberRangesDisjoint(ra, rb)) return Tri::False;
  // If one side's shortest possible length exceeds the other's longest, no choice of contents
  // makes them equal.
  if (ra.LengthLowerBound() > rb.LengthUpperBound() ||
      rb.LengthLowerBound() > ra.LengthUpperBound()) {
    return Tri::False;
  }
  if (a.Type().Kind() == TypeKind::String && PrefixesExclude(a, ra, b, rb)) return Tri::False;
  // Ranges can only disprove equality. Even [5,5] against 5 is left Unknown here.
  return Tri::Unknown;
}

// Declared early because AllPairs and SetEquals recurse into it for nested values.
Tri EqualsCore(const TypedValue& x, const TypedValue& y);

// Pairs of elements: a definite false wins over unknowns.
template <class Get>
Tri AllPairs(std::size_t n, Get&& get) {
  // Unknown is remembered rather than returned, since a later pair may still be False: [1,u] with
  // [2,3] is False, [1,u] with [1,2] is Unknown. With no pairs the answer is True.
  bool unknown = false;
  for (std::size_t i = 0; i < n; ++i) {
    auto [p, q] = get(i);
    Tri t = EqualsCore(*p, *q);
    if (t == Tri::False) return Tri::False;
    if (t == Tri::Unknown) unknown = true;
  }
  return unknown ? Tri::Unknown : Tri::True;
}

Tri SetEquals(const TypedValue& a, const TypedValue& b) {
  const auto& x = ElementsOf(a);
  const auto& y = ElementsOf(b);
  // An unknown element may turn out equal to another element and shrink the set, so positions and
  // stored sizes prove nothing. Only the length ranges can give a definite False: a set of one
  // unknown cannot equal {1, 2}.
  if (!a.IsWhollyKnown() || !b.IsWhollyKnown()) {
    ValueRange ra = a.Range();
    ValueRange rb = b.Range();
    if (ra.LengthLowerBound() > rb.LengthUpperBound() ||
        rb.LengthLowerBound() > ra.LengthUpperBound()) {
      return Tri::False;
    }
    return Tri::Unknown;
  }
  if (x.size() != y.size()) return Tri::False;
  if (!detail::TypeHasCapsule(a.Type().ElementType())) {
    // Set order is canonical for wholly known elements without capsules.
    return AllPairs(x.size(), [&](std::size_t i) { return std::pair(&x[i], &y[i]); });
  }
  // With capsules inside, order cannot be relied on, so each element of x claims an unclaimed
  // equal element of y. As the sizes match, claiming one for every x uses up all of y. The cost
  // grows with the square of the size.
  std::vector<bool> used(y.size(), false);
  for (const TypedValue& e : x) {
    bool found = false;
    for (std::size_t j = 0; j < y.size() && !found; ++j) {
      if (!used[j] && EqualsCore(e, y[j]) == Tri::True) found = used[j] = true;
    }
    if (!found) return Tri::False;
  }
  return Tri::True;
}

Tri EqualsCore(const TypedValue& xv, const TypedValue& yv) {
  // Marks are stepped over at each level of the recursion. They do not affect the answer, and
  // Equals and NotEqual add them back at the end.
  const TypedValue& a = Content(xv);
  const TypedValue& b = Content(yv);
  if (a.IsNoValue() || b.IsNoValue())
    return a.IsNoValue() && b.IsNoValue() ? Tri::True : Tri::False;
  // An unknown of dynamic type could become any value of any type, null included, so this must
  // come before the type and null tests, which would otherwise give a definite answer.
  if ((!a.IsKnown() && a.Type().IsDynamic()) || (!b.IsKnown() && b.Type().IsDynamic())) {
    return Tri::Unknown;
  }
  bool nullA = a.IsKnown() && a.IsNull();
  bool nullB = b.IsKnown() && b.IsNull();
  // Different types are unequal even if a side is unknown, so 1 and "1" give False. Nulls are
  // exempt, because a null equals any other null whatever its type.
  if (!nullA && !nullB && !(a.Type() == b.Type())) return Tri::False;
  if (a.IsKnown() && b.IsKnown() && (nullA || nullB))
    return nullA && nullB ? Tri::True : Tri::False;
  // Past this line both sides are known, non-null and of one type, which the As accessors below
  // depend on.
  if (!a.IsKnown() || !b.IsKnown()) return ByRanges(a, b);
  switch (a.Type().Kind()) {
    case TypeKind::Bool: return a.AsBool() == b.AsBool() ? Tri::True : Tri::False;
    case TypeKind::Number:
      // Two inline integers are compared directly. If either is stored otherwise, both go through
      // Number.
      if (ValueAccess::IsInlineInt(a) && ValueAccess::IsInlineInt(b)) {
        return ValueAccess::InlineInt(a) == ValueAccess::InlineInt(b) ? Tri::True : Tri::False;
      }
      return a.AsNumber() == b.AsNumber() ? Tri::True : Tri::False;
    case TypeKind::String: return a.AsString() == b.AsString() ? Tri::True : Tri::False;
    case TypeKind::Capsule:
      return a.Type().CapsuleTypeOf()->PayloadEquals(a.EncapsulatedValue(), b.EncapsulatedValue())
                 ? Tri::True
                 : Tri::False;
    case TypeKind::List:
    case TypeKind::Tuple: {
      const auto& x = ElementsOf(a);
      const auto& y = ElementsOf(b);
      if (x.size() != y.size()) return Tri::False;
      return AllPairs(x.size(), [&](std::size_t i) { return std::pair(&x[i], &y[i]); });
    }
    case TypeKind::Map:
    case TypeKind::Object: {
      const auto& x = PairsOf(a);
      const auto& y = PairsOf(b);
      if (x.size() != y.size()) return Tri::False;
      // Keys are matched by position, so this relies on both sides keeping their pairs in the same
      // order. A differing key is a definite False even if the values are unknown, and finding it
      // first saves comparing values.
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i].first != y[i].first) return Tri::False;
      }
      return AllPairs(x.size(),
                      [&](std::size_t i) { return std::pair(&x[i].second, &y[i].second); });
    }
    case TypeKind::Set: return SetEquals(a, b);
    default: return Tri::False;
  }
}

// Negation leaves Unknown alone, so NotEqual is unknown exactly when Equals is.
Tri NotTri(Tri t) { return t == Tri::Unknown ? t : (t == Tri::True ? Tri::False : Tri::True); }

// Marks come from the full depth of both operands, not just the parts EqualsCore reached before
// stopping. Comparing [1] with a marked 1 to [2] is False, yet the result still carries the mark.
MarkSet AllMarks(const TypedValue& a, const TypedValue& b) {
  return detail::DeepMarks(a).Union(detail::DeepMarks(b));
}

}  // namespace

TypedValue Equals(const TypedValue& a, const TypedValue& b) {
  return TriValue(EqualsCore(a, b)).WithMarks(AllMarks(a, b));
}

TypedValue NotEqual(const TypedValue& a, const TypedValue& b) {
  return TriValue(NotTri(EqualsCore(a, b))).WithMarks(AllMarks(a, b));
}

// ---- Comparisons ----

namespace {

void RequireNumber(const TypedValue& v, const char* op) {
  const ValueType& t = v.Type();
  // An unknown of dynamic type is let through because it may still become a number. Nulls,
  // no-values and other types are caller errors and throw.
  if (v.IsNoValue() || (v.IsKnown() && v.IsNull()) ||
      !(t.Kind() == TypeKind::Number || (t.IsDynamic() && !v.IsKnown()))) {
    throw MisuseError(std::string(op) + " needs two non-null numbers");
  }
}

// lo < hi (strict) or lo ≤ hi, from bounds.
int CompareBounds(const NumberBound& x, const NumberBound& y) { return x.Value.Compare(y.Value); }

// a < b (strict) or a ≤ b.
TypedValue Order(const TypedValue& a, const TypedValue& b, bool strict, const char* op) {
  RequireNumber(a, op);
  RequireNumber(b, op);
  // Top-level marks are enough here, since numbers have no elements that could carry their own.
  MarkSet marks = a.Marks().Union(b.Marks());
  const TypedValue& x = Content(a);
  const TypedValue& y = Content(b);
  if (x.IsKnown() && y.IsKnown()) {
    int c;
    if (ValueAccess::IsInlineInt(x) && ValueAccess::IsInlineInt(y)) {
      std::int64_t i = ValueAccess::InlineInt(x), j = ValueAccess::InlineInt(y);
      // Comparing rather than subtracting avoids overflow for distant values such as INT64_MIN and
      // 1.
      c = (i > j) - (i < j);
    } else {
      c = x.AsNumber().Compare(y.AsNumber());
    }
    return BoolVal(strict ? c < 0 : c <= 0).WithMarks(marks);
  }
  // With no number type there are no bounds to use. This result, unlike the one at the end, is not
  // refined as non-null.
  if (x.Type().IsDynamic() || y.Type().IsDynamic()) {
    return UnknownVal(ValueType::Bool()).WithMarks(marks);
  }
  ValueRange rx = x.Range(), ry = y.Range();
  NumberBound hiA = rx.NumberUpperBound(), loA = rx.NumberLowerBound();
  NumberBound hiB = ry.NumberUpperBound(), loB = ry.NumberLowerBound();
  if (strict) {
    if (hiA.Present && loB.Present) {
      int c = CompareBounds(hiA, loB);
      // Every a is below every b if a's upper bound is lower, or if the bounds meet and one end is
      // open. So [1,5) < 5 is True, but [1,5] < 5 stays open because a may be 5.
      if (c < 0 || (c == 0 && !(hiA.Inclusive && loB.Inclusive))) return True().WithMarks(marks);
    }
    // Here a is at least b throughout, so equal bounds suffice whether open or closed: [1,5] < 1
    // is False.
    if (loA.Present && hiB.Present && CompareBounds(loA, hiB) >= 0) {
      return False().WithMarks(marks);
    }
  } else {
    // The non-strict case mirrors the strict one: touching bounds already prove True, as in [1,5]
    // <= 5, and False needs the open-end check instead.
    if (hiA.Present && loB.Present && CompareBounds(hiA, loB) <= 0) {
      return True().WithMarks(marks);
    }
    if (loA.Present && hiB.Present) {
      int c = CompareBounds(loA, hiB);
      // [1,5] <= 1 is not False because a may be 1. With 1 excluded from a's range it would be.
      if (c > 0 || (c == 0 && !(loA.Inclusive && hiB.Inclusive))) return False().WithMarks(marks);
    }
  }
  return RefineNotNull(UnknownVal(ValueType::Bool())).WithMarks(marks);
}

}  // namespace

TypedValue LessThan(const TypedValue& a, const TypedValue& b) {
  return Order(a, b, true, "LessThan");
}
TypedValue LessThanOrEqual(const TypedValue& a, const TypedValue& b) {
  return Order(a, b, false, "LessThanOrEqual");
}
TypedValue GreaterThan(const TypedValue& a, const TypedValue& b) {
  // a > b is evaluated as b < a, so Order needs only the two less-than forms. The operator name
  // still reports what the caller used.
  return Order(b, a, true, "GreaterThan");
}
TypedValue GreaterThanOrEqual(const TypedValue& a, const TypedValue& b) {
  return Order(b, a, false, "GreaterThanOrEqual");
}

// ---- Logic ----

namespace {

void RequireBool(const TypedValue& v, const char* op) {
  const ValueType& t = v.Type();
  if (v.IsNoValue() || (v.IsKnown() && v.IsNull()) ||
      !(t.Kind() == TypeKind::Bool || (t.IsDynamic() && !v.IsKnown()))) {
    throw MisuseError(std::string(op) + " needs non-null bools");
  }
}

TypedValue UnknownBool(const MarkSet& marks) {
  return RefineNotNull(UnknownVal(ValueType::Bool())).WithMarks(marks);
}

}  // namespace

TypedValue And(const TypedValue& a, const TypedValue& b) {
  RequireBool(a, "And");
  RequireBool(b, "And");
  MarkSet marks = a.Marks().Union(b.Marks());
  // An unknown operand makes the result unknown even if the other alone would decide it:
  // And(False, unknown) is unknown. Or does the same with True.
  if (!a.IsKnown() || !b.IsKnown()) return UnknownBool(marks);
  return BoolVal(Content(a).AsBool() && Content(b).AsBool()).WithMarks(marks);
}

TypedValue Or(const TypedValue& a, const TypedValue& b) {
  RequireBool(a, "Or");
  RequireBool(b, "Or");
  MarkSet marks = a.Marks().Union(b.Marks());
  if (!a.IsKnown() || !b.IsKnown()) return UnknownBool(marks);
  return BoolVal(Content(a).AsBool() || Content(b).AsBool()).WithMarks(marks);
}

TypedValue Not(const TypedValue& a) {
  RequireBool(a, "Not");
  if (!a.IsKnown()) return UnknownBool(a.Marks());
  return BoolVal(!Content(a).AsBool()).WithMarks(a.Marks());
}

// ---- Arithmetic ----

namespace {

using NumberOp = Expected<Number> (*)(const Number&, const Number&);

// Integer operations try fast first. It returns false whenever it cannot give an exact 64-bit
// result, and op then works on full Numbers. Bad operands throw MisuseError, while a failure
// inside op comes back as an error in the Expected.
Expected<TypedValue> Arith(const TypedValue& a, const TypedValue& b, NumberOp op,
                           bool (*fast)(std::int64_t, std::int64_t, std::int64_t*),
                           const char* name) {
  // The common case first: two inline integers, no marks.
  if (ValueAccess::IsInlineInt(a) && ValueAccess::IsInlineInt(b)) {
    std::int64_t r;
    if (fast(ValueAccess::InlineInt(a), ValueAccess::InlineInt(b), &r)) {
      return NumberIntVal(r);
    }
  }
  RequireNumber(a, name);
  RequireNumber(b, name);
  MarkSet marks = a.Marks().Union(b.Marks());
  const TypedValue& x = Content(a);
  const TypedValue& y = Content(b);
  if (!x.IsKnown() || !y.IsKnown()) return UnknownVal(ValueType::Number()).WithMarks(marks);
  // Tried again because a marked integer fails the first test and shows as inline only once its
  // marks are stepped over.
  if (ValueAccess::IsInlineInt(x) && ValueAccess::IsInlineInt(y)) {
    std::int64_t r;
    if (fast(ValueAccess::InlineInt(x), ValueAccess::InlineInt(y), &r)) {
      return NumberIntVal(r).WithMarks(marks);
    }
  }
  Expected<Number> r = op(x.AsNumber(), y.AsNumber());
  if (!r) return r.error();
  return NumberVal(std::move(r).value()).WithMarks(marks);
}

bool FastAdd(std::int64_t a, std::int64_t b, std::int64_t* r) {
  // The builtin stores a wrapped result even on overflow, so r may be read only if this returns
  // true.
  return !__builtin_add_overflow(a, b, r);
}
bool FastSub(std::int64_t a, std::int64_t b, std::int64_t* r) {
  return !__builtin_sub_overflow(a, b, r);
}
bool FastMul(std::int64_t a, std::int64_t b, std::int64_t* r) {
  return !__builtin_mul_overflow(a, b, r);
}
bool FastDiv(std::int64_t a, std::int64_t b, std::int64_t* r) {
  // Refuses division by zero, the one quotient that overflows (INT64_MIN / -1), and inexact
  // results: 6/3 gives 2 here, while 1/3 is left to Number.
  if (b == 0 || (a == INT64_MIN && b == -1) || a % b != 0) return false;
  *r = a / b;
  return true;
}
bool FastMod(std::int64_t a, std::int64_t b, std::int64_t* r) {
  if (b == 0) return false;
  // Any integer divides evenly by 1 or -1. Answering directly also avoids INT64_MIN % -1, which is
  // undefined in C++.
  if (b == 1 || b == -1) {
    *r = 0;
    return true;
  }
  *r = a % b;
  return true;
}

}  // namespace

Expected<TypedValue> AddValues(const TypedValue& a, const TypedValue& b) {
  return Arith(a, b, &Add, &FastAdd, "AddValues");
}
Expected<TypedValue> SubtractValues(const TypedValue& a, const TypedValue& b) {
  return Arith(a, b, &Subtract, &FastSub, "SubtractValues");
}
Expected<TypedValue> MultiplyValues(const TypedValue& a, const TypedValue& b) {
  return Arith(a, b, &Multiply, &FastMul, "MultiplyValues");
}
Expected<TypedValue> DivideValues(const TypedValue& a, const TypedValue& b) {
  return Arith(a, b, &Divide, &FastDiv, "DivideValues");
}
Expected<TypedValue> ModuloValues(const TypedValue& a, const TypedValue& b) {
  return Arith(a, b, &Modulo, &FastMod, "ModuloValues");
}

TypedValue NegateValue(const TypedValue& a) {
  RequireNumber(a, "NegateValue");
  const TypedValue& x = Content(a);
  if (!x.IsKnown()) return UnknownVal(ValueType::Number()).WithMarks(a.Marks());
  // INT64_MIN has no positive counterpart in 64 bits, so negating it goes through Number.
  if (ValueAccess::IsInlineInt(x) && ValueAccess::InlineInt(x) != INT64_MIN) {
    return NumberIntVal(-ValueAccess::InlineInt(x)).WithMarks(a.Marks());
  }
  return NumberVal(x.AsNumber().Negate()).WithMarks(a.Marks());
}

}  // namespace ovpolicy::value
