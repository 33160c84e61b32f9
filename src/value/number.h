// Exact and 512-bit real numbers. MPFR stays behind the implementation: the number's own files
// reach the MPFR form through value/number_mpfr.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "value/error.h"

namespace ovpolicy::value {

/// The binary precision of every number that is not an inline integer.
inline constexpr long kNumberPrecision = 512;
/// Numbers are limited to magnitudes in [2^-65536, 2^65536) besides zero and the infinities.
inline constexpr long kMaxBinaryExponent = 65536;
/// The message of `Number::Parse` for text outside the number grammar.
inline constexpr std::string_view kNumberSyntaxMessage = "invalid number syntax";
/// The message of `Number::Parse` for a number whose magnitude is outside the supported range.
inline constexpr std::string_view kNumberRangeMessage = "number is out of range";

/// Shortest decimal digits of a number: |x| = 0.digits × 10^exponent. Zero has empty digits and
/// exponent 0; an infinity has empty digits and the exponent LONG_MAX.
struct DecimalDigits {
  bool Negative = false;
  std::string Digits;
  long Exponent = 0;
};

namespace detail {

/// The head of a big number's shared node: its reference count. The node (a 512-bit MPFR value
/// in the same block) is defined in value/number_mpfr.h.
struct NumberRepBase {
  mutable std::atomic<std::size_t> Refs;
};
struct NumberRep;
/// Frees a node whose count has reached zero.
void DestroyNumberRep(const NumberRepBase* rep) noexcept;

class NumberAccess;

}  // namespace detail

/// Thread-safety: immutable; safe to share (copies count references atomically).
/// An immutable real number: an exact inline int64 for whole numbers in that range, otherwise a
/// shared 512-bit MPFR value (±∞ included). There is no NaN and no negative zero. Copies of an
/// inline number touch no shared memory; copies of the others share one immutable node.
class Number {
 public:
  /// Zero.
  Number() noexcept = default;
  /// A copy (shares the node of a big number).
  Number(const Number& o) noexcept : rep_(o.rep_), int_(o.int_) { Retain(); }
  /// Takes over `o`'s node; `o` becomes zero.
  Number(Number&& o) noexcept
      : rep_(std::exchange(o.rep_, nullptr)), int_(std::exchange(o.int_, 0)) {}
  /// Copy assignment.
  Number& operator=(const Number& o) noexcept {
    Number tmp(o);
    Swap(tmp);
    return *this;
  }
  /// Move assignment.
  Number& operator=(Number&& o) noexcept {
    Number tmp(std::move(o));
    Swap(tmp);
    return *this;
  }
  ~Number() { Release(); }

  /// The exact integer `v`.
  static Number FromInt64(std::int64_t v) noexcept {
    Number n;
    n.int_ = v;
    return n;
  }
  /// The exact integer `v`.
  static Number FromUInt64(std::uint64_t v);
  /// The exact binary value of `d`; NaN throws MisuseError.
  static Number FromDoubleExact(double d);
  /// The shortest decimal that reads back as `d`, read at 512 bits; NaN throws MisuseError.
  static Number FromDoubleShortest(double d);
  /// Reads `text` by the number grammar (sign, digits with an optional point, optional exponent);
  /// fails with kNumberSyntaxMessage or kNumberRangeMessage.
  static Expected<Number> Parse(std::string_view text);
  /// The whole number whose digits in `base` (2 to 256), most significant first, are the
  /// values `digits` (each below `base`), negated when `negative`, rounded to 512 bits. Fails
  /// with kNumberRangeMessage when its magnitude reaches 2^65536, decided from the number of
  /// significant digits before any arithmetic wherever that number settles it.
  static Expected<Number> FromDigits(std::span<const std::uint8_t> digits, int base, bool negative);
  /// As `Parse`, and also accepts exactly "Inf", "+Inf" and "-Inf".
  static Expected<Number> ParseWithInfinity(std::string_view text);
  /// +∞.
  static const Number& PositiveInfinity();
  /// −∞.
  static const Number& NegativeInfinity();

  /// True for a whole number (false for ±∞).
  bool IsWhole() const { return rep_ == nullptr || BigIsWhole(); }
  /// True for ±∞.
  bool IsInfinite() const { return rep_ != nullptr && BigIsInfinite(); }
  /// -1, 0 or 1.
  int Sign() const {
    if (rep_ == nullptr) return (int_ > 0) - (int_ < 0);
    return BigSign();
  }
  /// The value when it is a whole number in the int64 range.
  std::optional<std::int64_t> Int64IfExact() const {
    if (rep_ == nullptr) return int_;
    return std::nullopt;
  }
  /// The value when it is exactly a double (±∞ included).
  std::optional<double> ToDoubleExact() const;
  /// The nearest double (ties to even; beyond the double range ±∞, below it ±0).
  double ToDoubleNearest() const;
  /// The value as int64; "a whole number is required" for fractions and ±∞, a range message for
  /// whole numbers outside int64.
  Expected<std::int64_t> ToInt64() const;
  /// The value truncated toward zero and clamped to the int64 range.
  std::int64_t ToInt64Saturating() const;

  /// -1, 0 or 1 as this number is less than, equal to or greater than `o`.
  int Compare(const Number& o) const;
  /// Exact equality.
  bool operator==(const Number& o) const;

  /// The shortest digits that read back as this number at 512 bits.
  DecimalDigits ShortestDigits() const;
  /// Positional decimal text, never with an exponent: "1.5", "0.001", "18446744073709551616",
  /// "+Inf", "-Inf".
  std::string ToDecimalString() const;
  /// The shortest digits in %g layout: exponent form when the decimal exponent is below -4 or at
  /// least 6 ("1e+06", "1e-05"), positional otherwise.
  std::string ToShortestG() const;
  /// The value rounded to `p` significant digits (ties to even) in %g layout without trailing
  /// zeros; `p` is taken in [1, 1000].
  std::string ToSignificantG(int p) const;

  /// The least whole number not below this one (exact).
  Number Ceil() const;
  /// The greatest whole number not above this one (exact).
  Number Floor() const;
  /// The magnitude (exact).
  Number Abs() const;
  /// The negation (exact).
  Number Negate() const;

  /// Calls `f` with an mpfr_srcptr of precision 512 holding this number and returns its result
  /// (defined in value/number_mpfr.h).
  template <class F>
  decltype(auto) WithMpfr(F&& f) const;

 private:
  friend class detail::NumberAccess;

  void Retain() const noexcept {
    if (rep_ != nullptr) rep_->Refs.fetch_add(1, std::memory_order_relaxed);
  }
  void Release() noexcept {
    if (rep_ != nullptr && rep_->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      detail::DestroyNumberRep(rep_);
    }
  }
  // The big node (defined in value/number_mpfr.h) and its tests, for rep_ != nullptr.
  const detail::NumberRep* Big() const;
  bool BigIsWhole() const;
  bool BigIsInfinite() const;
  int BigSign() const;
  void Swap(Number& o) noexcept {
    std::swap(rep_, o.rep_);
    std::swap(int_, o.int_);
  }

  const detail::NumberRepBase* rep_ = nullptr;  // null: the inline integer int_
  std::int64_t int_ = 0;
};

/// a + b; "can't compute sum of opposing infinities".
Expected<Number> Add(const Number& a, const Number& b);
/// a − b; "can't subtract infinity from itself".
Expected<Number> Subtract(const Number& a, const Number& b);
/// a × b; "can't multiply zero by infinity".
Expected<Number> Multiply(const Number& a, const Number& b);
/// a ÷ b; x ÷ 0 is ±∞ by the sign of x; "can't divide zero by zero or infinity by infinity".
Expected<Number> Divide(const Number& a, const Number& b);
/// Truncated remainder (sign of a); "can't compute modulo by zero", "can't compute modulo of
/// infinity"; a finite a modulo ±∞ is a.
Expected<Number> Modulo(const Number& a, const Number& b);

}  // namespace ovpolicy::value
