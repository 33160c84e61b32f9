/*
 * Narrows what is known about an unknown value and reads that knowledge back as a range. A
 * RefinementBuilder starts from the refinements the value already has, its steps tighten that copy
 * or record the first failure, and Build turns the outcome into an error, the unchanged value, a
 * known value when just one is left, or a new unknown carrying the refinements. Range goes the
 * other way and also gives known values exact bounds. After a failure the later steps change
 * nothing.
 */
#include "value/refine.h"

#include "unicode/utf8.h"
#include "value/text.h"
#include "value/value_node.h"

namespace ovpolicy::value {

using detail::Content;
using detail::State;
using detail::ValueAccess;

bool detail::Refinements::operator==(const Refinements& o) const {
  auto sameBound = [](const std::optional<Number>& a, const std::optional<Number>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  };
  // An inclusive flag counts only while its bound is present, so two refinements without a lower
  // bound are equal whatever their LowerInclusive says.
  return NotNull == o.NotNull && sameBound(Lower, o.Lower) &&
         (!Lower || LowerInclusive == o.LowerInclusive) && sameBound(Upper, o.Upper) &&
         (!Upper || UpperInclusive == o.UpperInclusive) && LengthLower == o.LengthLower &&
         LengthUpper == o.LengthUpper && Prefix == o.Prefix;
}

NumberBound ValueRange::NumberLowerBound() const {
  if (!lower_) return {false, Number::NegativeInfinity(), false};
  return {true, *lower_, lowerInclusive_};
}

NumberBound ValueRange::NumberUpperBound() const {
  if (!upper_) return {false, Number::PositiveInfinity(), false};
  return {true, *upper_, upperInclusive_};
}

ValueRange TypedValue::Range() const {
  ValueRange r;
  // Returns the widest range before the node is read: possibly null, no number bounds, length 0 to
  // INT64_MAX and an empty prefix.
  if (IsNoValue()) return r;
  const detail::ValueNode* n = ValueAccess::Node(*this);
  if (!IsKnown()) {
    if (const auto& refinements = detail::RefinementsOf(*n)) {
      const detail::Refinements& f = *refinements;
      r.notNull_ = f.NotNull;
      r.lower_ = f.Lower;
      r.lowerInclusive_ = f.LowerInclusive;
      r.upper_ = f.Upper;
      r.upperInclusive_ = f.UpperInclusive;
      r.lengthLower_ = f.LengthLower;
      r.lengthUpper_ = f.LengthUpper;
      r.prefix_ = f.Prefix;
    }
    return r;
  }
  // A known null keeps notNull_ false and gets no bounds, so it reads as widely as an unrefined
  // unknown.
  if (IsNull()) return r;
  r.notNull_ = true;
  const TypedValue& c = Content(*this);
  const ValueType& t = c.Type();
  switch (t.Kind()) {
    case TypeKind::Number:
      // A known number is its own lower and upper bound, both inclusive: 4 gives the range from 4
      // to 4.
      r.lower_ = c.AsNumber();
      r.upper_ = r.lower_;
      r.lowerInclusive_ = r.upperInclusive_ = true;
      break;
    case TypeKind::String: r.prefix_ = c.AsString(); break;
    case TypeKind::Set:
      // Elements that are not yet known may turn out equal to others, so the length is a span.
      // With k = 2 and u = 3 it is 2 to 5; with k = 0 and u = 3 it is 1 to 3, because at least one
      // element remains. A wholly known set falls through to its exact length.
      if (!c.IsWhollyKnown()) {
        auto [k, u] = detail::SetKnownAndOthers(c);
        r.lengthLower_ = std::max<std::int64_t>(k, u > 0 ? 1 : 0);
        r.lengthUpper_ = k + u;
        break;
      }
      [[fallthrough]];
    case TypeKind::List:
    case TypeKind::Map:
    case TypeKind::Tuple:
    case TypeKind::Object: r.lengthLower_ = r.lengthUpper_ = c.LengthInt(); break;
    default: break;
  }
  return r;
}

RefinementBuilder TypedValue::Refine() const { return RefinementBuilder(*this); }

RefinementBuilder::RefinementBuilder(TypedValue v) : value_(std::move(v)) {
  active_ = !value_.IsKnown() && !value_.Type().IsDynamic();
  if (active_) {
    const detail::ValueNode* n = ValueAccess::Node(value_);
    // Starting from a copy of the existing refinements is what lets a second Refine tighten the
    // first instead of replacing it.
    if (const auto& refinements = detail::RefinementsOf(*n)) r_ = *refinements;
  }
}

void RefinementBuilder::Fail(std::string message) {
  // The first failure is kept, so Build reports the cause and not what followed from it.
  if (!error_) error_ = std::move(message);
}

// Not a plain query: a type that does not fit is recorded as the failure. Steps call it before
// they touch r_.
bool RefinementBuilder::Applies(Need need) {
  if (!active_ || error_) return false;
  const ValueType& t = value_.Type();
  bool ok = need == Need::Any || (need == Need::Number && t.Kind() == TypeKind::Number) ||
            (need == Need::Collection && t.IsCollection()) ||
            (need == Need::String && t.Kind() == TypeKind::String);
  if (!ok) Fail("refinement does not apply to " + t.FriendlyName());
  return ok;
}

RefinementBuilder& RefinementBuilder::NotNull() {
  if (!Applies(Need::Any)) return *this;
  // NotNull and Null each check for the other, so the contradiction is found in either order.
  if (null_) Fail("a value known not to be null cannot be refined as null");
  r_.NotNull = true;
  return *this;
}

RefinementBuilder& RefinementBuilder::Null() {
  if (!Applies(Need::Any)) return *this;
  if (r_.NotNull) Fail("a value known not to be null cannot be refined as null");
  null_ = true;
  return *this;
}

namespace {

// Lower above upper, or equal with either bound exclusive.
bool BoundsCross(const detail::Refinements& r) {
  // An absent bound is infinite and cannot cross the other.
  if (!r.Lower || !r.Upper) return false;
  int c = r.Lower->Compare(*r.Upper);
  // A lower bound of 3 exclusive with an upper bound of 3 inclusive leaves no number. Bounds 2 and
  // 3, both exclusive, pass, since fractions lie between them.
  return c > 0 || (c == 0 && !(r.LowerInclusive && r.UpperInclusive));
}

}  // namespace

RefinementBuilder& RefinementBuilder::NumberLowerBound(const Number& n, bool inclusive) {
  if (!Applies(Need::Number)) return *this;
  // Negative infinity excludes nothing; storing it would make the result differ from an unrefined
  // unknown.
  if (n == Number::NegativeInfinity()) return *this;
  if (r_.Lower) {
    int c = n.Compare(*r_.Lower);
    // Goes on only for a tighter bound. With 5 inclusive held, 3 returns here, while 5 exclusive
    // replaces it.
    if (c < 0 || (c == 0 && (inclusive || !r_.LowerInclusive))) return *this;
  }
  r_.Lower = n;
  r_.LowerInclusive = inclusive;
  if (BoundsCross(r_)) Fail("number lower bound is greater than the upper bound");
  return *this;
}

RefinementBuilder& RefinementBuilder::NumberUpperBound(const Number& n, bool inclusive) {
  if (!Applies(Need::Number)) return *this;
  if (n == Number::PositiveInfinity()) return *this;
  if (r_.Upper) {
    int c = n.Compare(*r_.Upper);
    // Mirror of the lower bound: with 9 exclusive held, both 10 and 9 inclusive return here.
    if (c > 0 || (c == 0 && (inclusive || !r_.UpperInclusive))) return *this;
  }
  r_.Upper = n;
  r_.UpperInclusive = inclusive;
  if (BoundsCross(r_)) Fail("number lower bound is greater than the upper bound");
  return *this;
}

RefinementBuilder& RefinementBuilder::CollectionLengthLowerBound(std::int64_t n) {
  if (!Applies(Need::Collection)) return *this;
  if (n < 0) {
    Fail("collection length bound must not be negative");
    return *this;
  }
  if (n <= r_.LengthLower) return *this;
  r_.LengthLower = n;
  if (r_.LengthLower > r_.LengthUpper) {
    Fail("collection length lower bound is greater than the upper bound");
  }
  return *this;
}

RefinementBuilder& RefinementBuilder::CollectionLengthUpperBound(std::int64_t n) {
  if (!Applies(Need::Collection)) return *this;
  if (n < 0) {
    Fail("collection length bound must not be negative");
    return *this;
  }
  if (n >= r_.LengthUpper) return *this;
  r_.LengthUpper = n;
  if (r_.LengthLower > r_.LengthUpper) {
    Fail("collection length lower bound is greater than the upper bound");
  }
  return *this;
}

namespace {

// Keeps the longer of two prefixes when one extends the other.
bool MergePrefix(std::string& have, std::string_view add) {
  if (add.empty()) return true;
  // A longer or equal text must extend what is held: "ab" then "abc" keeps "abc", and "ab" then
  // "ac" fails. A shorter one must be a prefix of it and changes nothing.
  if (add.size() >= have.size()) {
    if (add.substr(0, have.size()) != have) return false;
    have = std::string(add);
    return true;
  }
  return std::string_view(have).substr(0, add.size()) == add;
}

}  // namespace

RefinementBuilder& RefinementBuilder::StringPrefix(std::string_view text) {
  if (!Applies(Need::String)) return *this;
  if (!MergePrefix(r_.Prefix, SafeStringPrefix(text))) {
    Fail("string prefix contradicts the existing prefix");
  }
  return *this;
}

RefinementBuilder& RefinementBuilder::StringPrefixFull(std::string_view text) {
  // Checked before Applies, so invalid bytes throw even when the builder is inactive or has
  // already failed.
  if (!unicode::IsValidUtf8(text)) throw MisuseError("StringPrefixFull of invalid UTF-8");
  if (!Applies(Need::String)) return *this;
  if (!MergePrefix(r_.Prefix, text)) Fail("string prefix contradicts the existing prefix");
  return *this;
}

Expected<TypedValue> RefinementBuilder::Build() const {
  if (error_) return Error(*error_);
  if (!active_) return value_;
  const ValueType& t = value_.Type();
  const MarkSet& marks = value_.Marks();
  // Null settles the value by itself, so bounds set alongside it are dropped; the marks stay.
  if (null_) return NullVal(t).WithMarks(marks);
  // Equal inclusive bounds leave one number, but without NotNull the value could still be null and
  // must stay unknown.
  if (r_.NotNull && r_.Lower && r_.Upper && r_.LowerInclusive && r_.UpperInclusive &&
      *r_.Lower == *r_.Upper) {
    return NumberVal(*r_.Lower).WithMarks(marks);
  }
  // Only length 0 settles a collection; a fixed length of 2 would still leave its elements open.
  if (r_.NotNull && t.IsCollection() && r_.LengthUpper == 0) {
    TypedValue empty = t.IsList()  ? ListValEmpty(t.ElementType())
                       : t.IsSet() ? SetValEmpty(t.ElementType())
                                   : MapValEmpty(t.ElementType());
    return empty.WithMarks(marks);
  }
  return detail::MakeNullOrUnknown(State::Unknown, t, marks,
                                   std::make_shared<const detail::Refinements>(r_));
}

// A new builder has no Null step to contradict and NotNull fits every type, so Build cannot fail
// here.
TypedValue RefineNotNull(const TypedValue& v) { return v.Refine().NotNull().Build().value(); }

}  // namespace ovpolicy::value
