#pragma once

// <cstdint> must come before <mpfr.h>: MPFR declares its intmax_t functions (mpfr_set_sj,
// mpfr_get_sj) only when the integer types are already known.
#include <cstdint>
#include <mpfr.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "value/error.h"

namespace ovpolicy::value {

/// The binary precision of every number that is not an inline integer.
inline constexpr mpfr_prec_t kNumberPrecision = 512;
/// Numbers are limited to magnitudes in [2^-65536, 2^65536) besides zero and the infinities.
inline constexpr long kMaxBinaryExponent = 65536;
/// The message of `Number::Parse` for text outside the number grammar.
inline constexpr std::string_view kNumberSyntaxMessage = "invalid number syntax";
/// The message of `Number::Parse` for a number whose magnitude is outside the supported range.
inline constexpr std::string_view kNumberRangeMessage = "number is out of range";

/// Shortest decimal digits of a number: |x| = 0.digits × 10^exponent. Zero has empty digits and
/// exponent 0; an infinity has empty digits and the exponent LONG_MAX.
struct DecimalDigits {
  bool negative = false;
  std::string digits;
  long exponent = 0;
};

namespace detail {

inline constexpr std::size_t kNumberLimbs =
    (static_cast<std::size_t>(kNumberPrecision) + GMP_NUMB_BITS - 1) / GMP_NUMB_BITS;

/// The shared, immutable heap form of a number: a reference count and a 512-bit MPFR value whose
/// limbs live in the same block (one allocation per number).
struct NumberRep {
  mutable std::atomic<std::size_t> refs;
  __mpfr_struct mp;
  mp_limb_t limbs[kNumberLimbs];
};

/// A 512-bit MPFR value held on the stack; it needs no allocation and no mpfr_clear.
class StackMpfr {
 public:
  /// Zero.
  StackMpfr() {
    mpfr_custom_init(limbs_, kNumberPrecision);
    mpfr_custom_init_set(&mp_, MPFR_ZERO_KIND, 0, kNumberPrecision, limbs_);
  }
  /// The exact value `v`.
  explicit StackMpfr(std::int64_t v) : StackMpfr() { mpfr_set_sj(&mp_, v, MPFR_RNDN); }
  StackMpfr(const StackMpfr&) = delete;
  StackMpfr& operator=(const StackMpfr&) = delete;
  /// The value, writable.
  mpfr_ptr get() { return &mp_; }
  /// The value, read-only.
  mpfr_srcptr get() const { return &mp_; }

 private:
  mp_limb_t limbs_[kNumberLimbs];
  __mpfr_struct mp_;
};

class NumberAccess;

}  // namespace detail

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
  Number(Number&& o) noexcept : rep_(std::exchange(o.rep_, nullptr)), int_(std::exchange(o.int_, 0)) {}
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
  /// As `Parse`, and also accepts exactly "Inf", "+Inf" and "-Inf".
  static Expected<Number> ParseWithInfinity(std::string_view text);
  /// +∞.
  static const Number& PositiveInfinity();
  /// −∞.
  static const Number& NegativeInfinity();

  /// True for a whole number (false for ±∞).
  bool IsWhole() const { return rep_ == nullptr || mpfr_integer_p(&rep_->mp) != 0; }
  /// True for ±∞.
  bool IsInfinite() const { return rep_ != nullptr && mpfr_inf_p(&rep_->mp) != 0; }
  /// -1, 0 or 1.
  int Sign() const {
    if (rep_ == nullptr) return (int_ > 0) - (int_ < 0);
    return mpfr_sgn(&rep_->mp) > 0 ? 1 : -1;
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

  /// Calls `f` with an mpfr_srcptr of precision 512 holding this number and returns its result.
  template <class F>
  decltype(auto) WithMpfr(F&& f) const {
    if (rep_ != nullptr) return std::forward<F>(f)(static_cast<mpfr_srcptr>(&rep_->mp));
    detail::StackMpfr tmp(int_);
    return std::forward<F>(f)(tmp.get());
  }

 private:
  friend class detail::NumberAccess;

  void Retain() const noexcept {
    if (rep_ != nullptr) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void Release() noexcept {
    if (rep_ != nullptr && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rep_;
  }
  void Swap(Number& o) noexcept {
    std::swap(rep_, o.rep_);
    std::swap(int_, o.int_);
  }

  const detail::NumberRep* rep_ = nullptr;  // null: the inline integer int_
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
