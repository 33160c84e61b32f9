#pragma once

// Thread-safety: a RefinementBuilder is used by one thread at a time; the refinements and values it
// builds are immutable; safe to share.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "value/error.h"
#include "value/number.h"
#include "value/typed_value.h"

namespace ovpolicy::value {

/// A number bound; an absent bound reads as ∓∞, exclusive.
struct NumberBound {
  bool Present = false;
  Number Value;
  bool Inclusive = false;
};

namespace detail {

/// The refinements of an unknown value.
struct Refinements {
  bool NotNull = false;
  std::optional<Number> Lower;
  bool LowerInclusive = false;
  std::optional<Number> Upper;
  bool UpperInclusive = false;
  std::int64_t LengthLower = 0;
  std::int64_t LengthUpper = std::numeric_limits<std::int64_t>::max();
  std::string Prefix;

  /// True when nothing is refined.
  bool empty() const {
    return !NotNull && !Lower && !Upper && LengthLower == 0 &&
           LengthUpper == std::numeric_limits<std::int64_t>::max() && Prefix.empty();
  }
  bool operator==(const Refinements& o) const;
};

}  // namespace detail

/// What is known about a value, known or unknown (marks ignored).
class ValueRange {
 public:
  /// True when the value cannot be null.
  bool DefinitelyNotNull() const { return notNull_; }
  /// True when the value may be null.
  bool CouldBeNull() const { return !notNull_; }
  /// The lower number bound (absent: −∞, exclusive).
  NumberBound NumberLowerBound() const;
  /// The upper number bound (absent: +∞, exclusive).
  NumberBound NumberUpperBound() const;
  /// The least possible length (0 when unknown).
  std::int64_t LengthLowerBound() const { return lengthLower_; }
  /// The greatest possible length (INT64_MAX when unbounded).
  std::int64_t LengthUpperBound() const { return lengthUpper_; }
  /// The text every possible value starts with.
  std::string_view StringPrefix() const { return prefix_; }

 private:
  friend class TypedValue;
  bool notNull_ = false;
  std::optional<Number> lower_, upper_;
  bool lowerInclusive_ = false, upperInclusive_ = false;
  std::int64_t lengthLower_ = 0;
  std::int64_t lengthUpper_ = std::numeric_limits<std::int64_t>::max();
  std::string prefix_;
};

/// Chains refinements of one value; `Build()` checks and applies them
/// (docs/value-library.md §5.2).
class RefinementBuilder {
 public:
  /// A builder for `v`.
  explicit RefinementBuilder(TypedValue v);
  /// Definitely not null.
  RefinementBuilder& NotNull();
  /// Definitely null: the result becomes the known null of the type.
  RefinementBuilder& Null();
  /// A lower number bound.
  RefinementBuilder& NumberLowerBound(const Number& n, bool inclusive);
  /// An upper number bound.
  RefinementBuilder& NumberUpperBound(const Number& n, bool inclusive);
  /// A lower bound on a collection's length.
  RefinementBuilder& CollectionLengthLowerBound(std::int64_t n);
  /// An upper bound on a collection's length.
  RefinementBuilder& CollectionLengthUpperBound(std::int64_t n);
  /// A prefix of a text later parts may extend (made safe by `SafeStringPrefix`).
  RefinementBuilder& StringPrefix(std::string_view text);
  /// A prefix kept as given; MisuseError unless valid UTF-8.
  RefinementBuilder& StringPrefixFull(std::string_view text);
  /// The refined value, or the first contradiction or misapplied refinement.
  Expected<TypedValue> Build() const;

 private:
  enum class Need : std::uint8_t { Any, Number, Collection, String };
  void Fail(std::string message);
  bool Applies(Need need);
  TypedValue value_;
  bool active_;  // false for known values and unknowns of Dynamic: nothing applies
  detail::Refinements r_;
  bool null_ = false;
  std::optional<std::string> error_;
};

/// `v` refined as not null (known values and unknowns of Dynamic come back unchanged).
TypedValue RefineNotNull(const TypedValue& v);

}  // namespace ovpolicy::value
