// The MPFR form of a number, for the number's own implementation and tests only: every other
// file sees value/number.h, which includes no MPFR or GMP header.
#pragma once

// <cstdint> must come before <mpfr.h>: MPFR declares its intmax_t functions (mpfr_set_sj,
// mpfr_get_sj) only when the integer types are already known.
#include <cstdint>

#include <mpfr.h>

#include <cstddef>
#include <utility>

#include "value/number.h"

// Thread-safety: a node is immutable once shared; a StackMpfr belongs to one thread.
namespace ovpolicy::value {
namespace detail {

inline constexpr std::size_t kNumberLimbs =
    (static_cast<std::size_t>(kNumberPrecision) + GMP_NUMB_BITS - 1) / GMP_NUMB_BITS;

/// The shared, immutable heap form of a number: a reference count and a 512-bit MPFR value whose
/// limbs live in the same block (one allocation per number).
struct NumberRep : NumberRepBase {
  __mpfr_struct Mp;
  mp_limb_t Limbs[kNumberLimbs];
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
  mpfr_ptr Get() { return &mp_; }
  /// The value, read-only.
  mpfr_srcptr Get() const { return &mp_; }

 private:
  mp_limb_t limbs_[kNumberLimbs];
  __mpfr_struct mp_;
};

}  // namespace detail

inline const detail::NumberRep* Number::Big() const {
  return static_cast<const detail::NumberRep*>(rep_);
}

template <class F>
decltype(auto) Number::WithMpfr(F&& f) const {
  if (rep_ != nullptr) return std::forward<F>(f)(static_cast<mpfr_srcptr>(&Big()->Mp));
  detail::StackMpfr tmp(int_);
  return std::forward<F>(f)(tmp.Get());
}

}  // namespace ovpolicy::value
