#include "value/number_key.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "value/number_mpfr.h"

namespace ovpolicy::value::detail {
namespace {

static_assert(GMP_NUMB_BITS == 64, "the key reads the significand as 64-bit limbs");

// The significand of a finite, non-zero value: bit 1 is the leading one; |x| = 0.b1b2... × 2^exp.
class Significand {
 public:
  explicit Significand(mpfr_srcptr x)
      : limbs_(static_cast<const mp_limb_t*>(mpfr_custom_get_significand(const_cast<mpfr_ptr>(x)))),
        count_(static_cast<long>((mpfr_get_prec(x) + 63) / 64)) {}

  // The 64 bits from bit `p` on (bits outside 1..64 × limbs read as zero).
  std::uint64_t Window(long p) const { return (Limb(p) << Shift(p)) | LowPart(p); }
  // The position of the last one bit.
  long LastOne() const {
    for (long k = 0; k < count_; ++k) {
      if (limbs_[k] != 0) return (count_ - k) * 64 - __builtin_ctzll(limbs_[k]);
    }
    return 0;
  }

 private:
  // The limb that holds bit `p`, as 64 bits starting at its first bit; zero outside.
  std::uint64_t LimbAt(long index) const {
    return index >= 0 && index < count_ ? limbs_[count_ - 1 - index] : 0;
  }
  static long Index(long p) { return p >= 1 ? (p - 1) / 64 : -1 - (-p) / 64; }
  static unsigned Shift(long p) { return static_cast<unsigned>(((p - 1) % 64 + 64) % 64); }
  std::uint64_t Limb(long p) const { return LimbAt(Index(p)); }
  std::uint64_t LowPart(long p) const {
    const unsigned s = Shift(p);
    return s == 0 ? 0 : LimbAt(Index(p) + 1) >> (64 - s);
  }

  const mp_limb_t* limbs_;
  long count_;
};

void AppendUnsigned(std::uint64_t v, std::string& out) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// The decimal digits of the whole part of |x|, which has `exp` binary digits (64 < exp ≤ 512).
void AppendWholePart(mpfr_srcptr x, mpfr_exp_t exp, std::string& out) {
  StackMpfr whole;
  mpfr_abs(whole.Get(), x, MPFR_RNDN);
  mpfr_trunc(whole.Get(), whole.Get());
  // Enough digits for the value itself, so the digits are exact; the rest are zeros.
  const std::size_t n = static_cast<std::size_t>(exp) * 30103 / 100000 + 2;
  std::vector<char> buf(n + 2);
  mpfr_exp_t digits = 0;
  mpfr_get_str(buf.data(), &digits, 10, n, whole.Get(), MPFR_RNDN);
  out.append(buf.data(), static_cast<std::size_t>(digits));
}

}  // namespace

void AppendDecimalOrderKey(const Number& n, std::string& out) {
  if (auto i = n.Int64IfExact()) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, *i);
    out.append(buf, res.ptr);
    out += '\0';
    return;
  }
  n.WithMpfr([&](mpfr_srcptr x) {
    const mpfr_exp_t exp = mpfr_get_exp(x);
    // Whole numbers of more than 512 bits print rounded: keep their text, as for zero and the
    // infinities.
    if (mpfr_zero_p(x) || mpfr_inf_p(x) || (mpfr_integer_p(x) && exp > kNumberPrecision)) {
      out += n.ToDecimalString();
      out += '\0';
      return;
    }
    // Below that the text is exact: the sign, the whole part's digits, and for a fraction "."
    // and its shortest digits. A fraction's shortest digits lie strictly between the whole
    // part and the next whole number, so only the digits after the point differ from the
    // exact value, and their order is the order of the values.
    if (mpfr_signbit(x)) out += '-';
    const Significand bits(x);
    if (exp <= 0) {
      out += '0';
    } else if (exp <= 64) {
      AppendUnsigned(bits.Window(1) >> (64 - exp), out);
    } else {
      AppendWholePart(x, exp, out);
    }
    const long last = bits.LastOne();
    if (last <= exp) {
      out += '\0';
      return;
    }
    // The bits after the point, seven to a byte with the high bit set, then a zero byte: the
    // byte order of that form is the order of the fractions.
    out += '.';
    for (long p = exp + 1; p <= last; p += 7) {
      out += static_cast<char>(0x80 | (bits.Window(p) >> 57));
    }
    out += '\0';
  });
}

}  // namespace ovpolicy::value::detail
