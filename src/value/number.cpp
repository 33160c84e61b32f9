#include "value/number.h"

#include "value/number_mpfr.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "errors/fatal.h"

namespace ovpolicy::value {

static_assert(sizeof(long) == sizeof(std::int64_t), "mpfr_*_si must take 64-bit integers");

namespace {

// Refuse to run with MPFR built without thread-local state: values are read from many threads.
const bool kMpfrThreadSafe = [] {
  if (mpfr_buildopt_tls_p() == 0) {
    errors::Fatal("fatal: MPFR was built without thread-local storage");
  }
  return true;
}();

constexpr mpfr_rnd_t kRnd = MPFR_RNDN;

Error Fail(std::string_view msg) { return Error(std::string(msg)); }

struct RepDeleter {
  void operator()(detail::NumberRep* r) const { delete r; }
};
using RepPtr = std::unique_ptr<detail::NumberRep, RepDeleter>;

RepPtr NewRep() {
  RepPtr r(new detail::NumberRep);
  r->Refs.store(1, std::memory_order_relaxed);
  mpfr_custom_init(r->Limbs, kNumberPrecision);
  mpfr_custom_init_set(&r->Mp, MPFR_ZERO_KIND, 0, kNumberPrecision, r->Limbs);
  return r;
}

// A node that is never freed: its count starts so high that releases cannot reach zero.
const detail::NumberRep* NewImmortalInfinity(int sign) {
  RepPtr r = NewRep();
  r->Refs.store(std::numeric_limits<std::size_t>::max() / 2, std::memory_order_relaxed);
  mpfr_set_inf(&r->Mp, sign);
  return r.release();
}

// Magnitude within [2^-65536, 2^65536)? (x finite, non-zero)
enum class Range { Ok, TooLarge, TooSmall };
Range RangeOf(mpfr_srcptr x) {
  mpfr_exp_t e = mpfr_get_exp(x);  // |x| in [2^(e-1), 2^e)
  if (e > kMaxBinaryExponent) return Range::TooLarge;
  if (e <= -kMaxBinaryExponent) return Range::TooSmall;
  return Range::Ok;
}

}  // namespace

namespace detail {

// Builds numbers from nodes and reads their representation; the one friend of Number.
class NumberAccess {
 public:
  static Number Adopt(const NumberRep* r) {
    Number n;
    n.rep_ = r;
    return n;
  }
  static bool IsInline(const Number& n) { return n.rep_ == nullptr; }
  static std::int64_t Int(const Number& n) { return n.int_; }
  static mpfr_srcptr Mp(const Number& n) { return &n.Big()->Mp; }

  // The canonical number for a freshly computed value: zero, whole numbers in the int64 range
  // and infinities need no node of their own; results beyond the supported range become ±∞ or 0.
  static Number Finish(RepPtr r) {
    mpfr_srcptr x = &r->Mp;
    if (mpfr_zero_p(x)) return Number();
    if (mpfr_inf_p(x))
      return mpfr_signbit(x) ? Number::NegativeInfinity() : Number::PositiveInfinity();
    switch (RangeOf(x)) {
      case Range::TooLarge:
        return mpfr_signbit(x) ? Number::NegativeInfinity() : Number::PositiveInfinity();
      case Range::TooSmall: return Number();
      case Range::Ok: break;
    }
    if (mpfr_integer_p(x) && mpfr_fits_intmax_p(x, kRnd)) {
      return Number::FromInt64(static_cast<std::int64_t>(mpfr_get_sj(x, kRnd)));
    }
    return Adopt(r.release());
  }
};

void DestroyNumberRep(const NumberRepBase* rep) noexcept {
  delete static_cast<const NumberRep*>(rep);
}

}  // namespace detail

bool Number::BigIsWhole() const { return mpfr_integer_p(&Big()->Mp) != 0; }
bool Number::BigIsInfinite() const { return mpfr_inf_p(&Big()->Mp) != 0; }
int Number::BigSign() const { return mpfr_sgn(&Big()->Mp) > 0 ? 1 : -1; }

using detail::NumberAccess;
using detail::StackMpfr;

namespace {

// The MPFR view of any number, with stack storage for an inline integer.
class MpView {
 public:
  explicit MpView(const Number& n) {
    if (NumberAccess::IsInline(n)) {
      mpfr_set_sj(tmp_.Get(), NumberAccess::Int(n), kRnd);
      p_ = tmp_.Get();
    } else {
      p_ = NumberAccess::Mp(n);
    }
  }
  mpfr_srcptr get() const { return p_; }

 private:
  StackMpfr tmp_;
  mpfr_srcptr p_;
};

using MpfrOp = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);

Number Compute(MpfrOp op, mpfr_srcptr a, mpfr_srcptr b) {
  RepPtr r = NewRep();
  op(&r->Mp, a, b, kRnd);
  return NumberAccess::Finish(std::move(r));
}

// ---- Parsing ----

struct Parts {
  bool negative = false;
  std::string_view intDigits, fracDigits, expDigits;
  bool hasPoint = false, hasExp = false, expNegative = false;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t DigitRun(std::string_view s, std::size_t i) {
  std::size_t j = i;
  while (j < s.size() && IsDigit(s[j])) ++j;
  return j - i;
}

// number := sign? mantissa exponent?; mantissa := digits ("." digits?)? | "." digits;
// exponent := ("e" | "E") sign? digits. No white space anywhere.
std::optional<Parts> Split(std::string_view s) {
  Parts p;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) p.negative = s[i++] == '-';
  std::size_t n = DigitRun(s, i);
  p.intDigits = s.substr(i, n);
  i += n;
  if (i < s.size() && s[i] == '.') {
    p.hasPoint = true;
    ++i;
    n = DigitRun(s, i);
    p.fracDigits = s.substr(i, n);
    i += n;
  }
  if (p.intDigits.empty() && p.fracDigits.empty()) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    p.hasExp = true;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) p.expNegative = s[i++] == '-';
    n = DigitRun(s, i);
    if (n == 0) return std::nullopt;
    p.expDigits = s.substr(i, n);
    i += n;
  }
  if (i != s.size()) return std::nullopt;
  return p;
}

Expected<Number> ParseParts(const Parts& p) {
  // Small whole numbers: read directly.
  if (!p.hasPoint && !p.hasExp && p.intDigits.size() <= 18) {
    std::int64_t v = 0;
    for (char c : p.intDigits) v = v * 10 + (c - '0');
    return Number::FromInt64(p.negative ? -v : v);
  }
  const std::size_t intLen = p.intDigits.size();
  const std::size_t total = intLen + p.fracDigits.size();
  auto digitAt = [&](std::size_t k) {
    return k < intLen ? p.intDigits[k] : p.fracDigits[k - intLen];
  };
  std::size_t first = 0;
  while (first < total && digitAt(first) == '0') ++first;
  if (first == total) return Number();  // zero, whatever the exponent
  std::size_t last = total - 1;
  while (digitAt(last) == '0') --last;

  std::int64_t exp10 = 0;
  std::string_view ed = p.expDigits;
  while (!ed.empty() && ed.front() == '0') ed.remove_prefix(1);
  if (ed.size() > 10) return Fail(kNumberRangeMessage);
  for (char c : ed) exp10 = exp10 * 10 + (c - '0');
  if (p.expNegative) exp10 = -exp10;

  // The leading digit's place value is 10^lead, so 10^lead <= |x| < 10^(lead+1).
  const std::int64_t lead =
      static_cast<std::int64_t>(intLen) - 1 - static_cast<std::int64_t>(first) + exp10;
  // 2^65536 is about 10^19728.3: these bounds are certainly outside; nearer ones are checked
  // exactly after rounding.
  if (lead >= 19729 || lead <= -19730) return Fail(kNumberRangeMessage);

  // Up to 19 significant digits and a small scale: the integer M of the digits times or divided
  // by a power of ten that fits in 64 bits; one correctly rounded operation.
  const std::int64_t scale = lead - static_cast<std::int64_t>(last - first);  // x = ±M × 10^scale
  if (last - first < 19 && scale >= -19 && scale <= 19) {
    std::uint64_t m = 0;
    for (std::size_t k = first; k <= last; ++k)
      m = m * 10 + static_cast<std::uint64_t>(digitAt(k) - '0');
    std::uint64_t pow10 = 1;
    for (std::int64_t k = 0; k < (scale < 0 ? -scale : scale); ++k) pow10 *= 10;
    RepPtr r = NewRep();
    mpfr_set_uj(&r->Mp, m, kRnd);
    if (p.negative) mpfr_neg(&r->Mp, &r->Mp, kRnd);
    if (scale >= 0) {
      mpfr_mul_ui(&r->Mp, &r->Mp, pow10, kRnd);
    } else {
      mpfr_div_ui(&r->Mp, &r->Mp, pow10, kRnd);
    }
    return NumberAccess::Finish(std::move(r));
  }

  // Normalised text "d.ddd" "e" lead for MPFR: only significant digits, a period, no spaces.
  std::string norm;
  norm.reserve(last - first + 32);
  if (p.negative) norm.push_back('-');
  norm.push_back(digitAt(first));
  if (last > first) {
    norm.push_back('.');
    for (std::size_t k = first + 1; k <= last; ++k) norm.push_back(digitAt(k));
  }
  norm.push_back('e');
  norm += std::to_string(lead);

  RepPtr r = NewRep();
  char* end = nullptr;
  mpfr_strtofr(&r->Mp, norm.c_str(), &end, 10, kRnd);
  if (end != norm.c_str() + norm.size()) return Fail(kNumberSyntaxMessage);
  if (RangeOf(&r->Mp) != Range::Ok) return Fail(kNumberRangeMessage);
  return NumberAccess::Finish(std::move(r));
}

// ---- Text ----

// Reads "0.<digits>e<exp>" at 512 bits and compares with x.
bool ReadsBack(const char* digits, mpfr_exp_t exp, mpfr_srcptr x) {
  char buf[200];
  int n = std::snprintf(buf, sizeof buf, "0.%se%ld", digits, static_cast<long>(exp));
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return false;
  StackMpfr y;
  mpfr_strtofr(y.Get(), buf, nullptr, 10, kRnd);
  return mpfr_equal_p(y.Get(), x) != 0;
}

// The k-digit string of x (x > 0, finite) that reads back as x, if one exists. The nearest one
// is the likeliest; a directed one can succeed instead only when the rounding interval is
// lopsided, which happens only at powers of two.
bool TryDigits(mpfr_srcptr x, bool powerOfTwo, std::size_t k, std::string& out,
               mpfr_exp_t& outExp) {
  char buf[200];
  for (mpfr_rnd_t rnd : {MPFR_RNDN, MPFR_RNDD, MPFR_RNDU}) {
    mpfr_exp_t e = 0;
    mpfr_get_str(buf, &e, 10, k, x, rnd);
    if (ReadsBack(buf, e, x)) {
      out.assign(buf);
      outExp = e;
      return true;
    }
    if (!powerOfTwo) break;
  }
  return false;
}

void AppendPositional(std::string& s, std::string_view d, long e) {
  const long n = static_cast<long>(d.size());
  if (e <= 0) {
    s += "0.";
    s.append(static_cast<std::size_t>(-e), '0');
    s += d;
  } else if (e < n) {
    s += d.substr(0, static_cast<std::size_t>(e));
    s.push_back('.');
    s += d.substr(static_cast<std::size_t>(e));
  } else {
    s += d;
    s.append(static_cast<std::size_t>(e - n), '0');
  }
}

// d1[.d2..dn] "e" sign and at least two exponent digits, for the value 0.d × 10^e10.
void AppendExponentForm(std::string& s, std::string_view d, long e10) {
  s.push_back(d[0]);
  if (d.size() > 1) {
    s.push_back('.');
    s += d.substr(1);
  }
  long e = e10 - 1;
  s.push_back('e');
  s.push_back(e < 0 ? '-' : '+');
  unsigned long mag = e < 0 ? static_cast<unsigned long>(-e) : static_cast<unsigned long>(e);
  if (mag < 10) s.push_back('0');
  s += std::to_string(mag);
}

void AppendG(std::string& s, const DecimalDigits& dd, long maxExp) {
  if (dd.Negative) s.push_back('-');
  const long e = dd.Exponent - 1;
  if (e < -4 || e >= maxExp) {
    AppendExponentForm(s, dd.Digits, dd.Exponent);
  } else {
    AppendPositional(s, dd.Digits, dd.Exponent);
  }
}

const char* InfinityText(const Number& n) { return n.Sign() > 0 ? "+Inf" : "-Inf"; }

}  // namespace

// ---- Construction ----

Number Number::FromUInt64(std::uint64_t v) {
  if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return FromInt64(static_cast<std::int64_t>(v));
  }
  RepPtr r = NewRep();
  mpfr_set_uj(&r->Mp, v, kRnd);
  return NumberAccess::Finish(std::move(r));
}

Number Number::FromDoubleExact(double d) {
  if (std::isnan(d)) throw MisuseError("Number::FromDoubleExact: NaN");
  RepPtr r = NewRep();
  mpfr_set_d(&r->Mp, d, kRnd);
  return NumberAccess::Finish(std::move(r));
}

Number Number::FromDoubleShortest(double d) {
  if (std::isnan(d)) throw MisuseError("Number::FromDoubleShortest: NaN");
  if (std::isinf(d)) return d > 0 ? PositiveInfinity() : NegativeInfinity();
  // Scientific form: the plain form writes large whole doubles with all their exact digits.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  Expected<Number> n = Parse(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
  if (!n) throw MisuseError("Number::FromDoubleShortest: unreadable shortest text");
  return *std::move(n);
}

Expected<Number> Number::Parse(std::string_view text) {
  std::optional<Parts> p = Split(text);
  if (!p) return Fail(kNumberSyntaxMessage);
  return ParseParts(*p);
}

Expected<Number> Number::ParseWithInfinity(std::string_view text) {
  if (text == "Inf" || text == "+Inf") return PositiveInfinity();
  if (text == "-Inf") return NegativeInfinity();
  return Parse(text);
}

Expected<Number> Number::FromDigits(std::span<const std::uint8_t> digits, int base, bool negative) {
  if (base < 2 || base > 256) throw MisuseError("Number::FromDigits: base outside 2 to 256");
  for (std::uint8_t d : digits) {
    if (d >= base) throw MisuseError("Number::FromDigits: a digit is not below the base");
  }
  std::size_t first = 0;
  while (first < digits.size() && digits[first] == 0) ++first;
  const std::span<const std::uint8_t> sig = digits.subspan(first);
  if (sig.empty()) return Number();

  // n significant digits put the magnitude in [base^(n-1), base^n). The margins keep the
  // floating-point estimate on the safe side; between them only the rounded value decides.
  const double bitsPerDigit = std::log2(static_cast<double>(base));
  const double n = static_cast<double>(sig.size());
  if ((n - 1) * bitsPerDigit >= static_cast<double>(kMaxBinaryExponent) + 1e-3) {
    return Fail(kNumberRangeMessage);
  }
  if (n * bitsPerDigit < 63) {
    std::int64_t v = 0;
    for (std::uint8_t d : sig) v = v * base + d;
    return Number::FromInt64(negative ? -v : v);
  }

  // Exact integer limbs (subquadratic in GMP), then one correctly rounded conversion. mpn_set_str
  // wants room for the largest value of that many digits plus one limb.
  std::vector<mp_limb_t> limbs(static_cast<std::size_t>(n * bitsPerDigit / GMP_NUMB_BITS) + 3);
  const mp_size_t used = mpn_set_str(limbs.data(), sig.data(), sig.size(), base);
  mpz_t z;
  mpz_roinit_n(z, limbs.data(), negative ? -used : used);
  RepPtr r = NewRep();
  mpfr_set_z(&r->Mp, z, kRnd);
  if (RangeOf(&r->Mp) != Range::Ok) return Fail(kNumberRangeMessage);
  return NumberAccess::Finish(std::move(r));
}

const Number& Number::PositiveInfinity() {
  static const Number n = NumberAccess::Adopt(NewImmortalInfinity(1));
  return n;
}

const Number& Number::NegativeInfinity() {
  static const Number n = NumberAccess::Adopt(NewImmortalInfinity(-1));
  return n;
}

// ---- Conversions ----

std::optional<double> Number::ToDoubleExact() const {
  if (rep_ == nullptr) {
    double d = static_cast<double>(int_);
    // 2^63 is the only double the conversion can reach that lies outside int64.
    if (d >= 9223372036854775808.0 || static_cast<std::int64_t>(d) != int_) return std::nullopt;
    return d;
  }
  double d = mpfr_get_d(&Big()->Mp, kRnd);
  if (mpfr_cmp_d(&Big()->Mp, d) != 0) return std::nullopt;
  return d;
}

double Number::ToDoubleNearest() const {
  if (rep_ == nullptr) return static_cast<double>(int_);
  return mpfr_get_d(&Big()->Mp, kRnd);
}

Expected<std::int64_t> Number::ToInt64() const {
  if (rep_ == nullptr) return int_;
  if (!IsWhole()) return Fail("a whole number is required");
  return Fail("the number must be between -9223372036854775808 and 9223372036854775807");
}

std::int64_t Number::ToInt64Saturating() const {
  if (rep_ == nullptr) return int_;
  return static_cast<std::int64_t>(mpfr_get_sj(&Big()->Mp, MPFR_RNDZ));
}

// ---- Comparison ----

int Number::Compare(const Number& o) const {
  if (rep_ == nullptr && o.rep_ == nullptr) return (int_ > o.int_) - (int_ < o.int_);
  int c;
  if (rep_ == nullptr) {
    c = -mpfr_cmp_si(&o.Big()->Mp, int_);
  } else if (o.rep_ == nullptr) {
    c = mpfr_cmp_si(&Big()->Mp, o.int_);
  } else {
    c = mpfr_cmp(&Big()->Mp, &o.Big()->Mp);
  }
  return (c > 0) - (c < 0);
}

bool Number::operator==(const Number& o) const {
  // The representation is canonical: an inline integer never equals a node.
  if (rep_ == nullptr || o.rep_ == nullptr) return rep_ == o.rep_ && int_ == o.int_;
  return rep_ == o.rep_ || mpfr_equal_p(&Big()->Mp, &o.Big()->Mp) != 0;
}

// ---- Text forms ----

DecimalDigits Number::ShortestDigits() const {
  DecimalDigits dd;
  if (rep_ == nullptr) {
    if (int_ == 0) return dd;
    dd.Negative = int_ < 0;
    std::uint64_t mag =
        dd.Negative ? 0 - static_cast<std::uint64_t>(int_) : static_cast<std::uint64_t>(int_);
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, mag);
    dd.Exponent = static_cast<long>(res.ptr - buf);
    std::string_view d(buf, static_cast<std::size_t>(res.ptr - buf));
    while (d.back() == '0') d.remove_suffix(1);
    dd.Digits.assign(d);
    return dd;
  }
  mpfr_srcptr x = &Big()->Mp;
  dd.Negative = mpfr_signbit(x) != 0;
  if (mpfr_inf_p(x)) {
    dd.Exponent = LONG_MAX;
    return dd;
  }
  StackMpfr ax;
  mpfr_abs(ax.Get(), x, kRnd);
  const bool powerOfTwo = mpfr_cmp_ui_2exp(ax.Get(), 1, mpfr_get_exp(ax.Get()) - 1) == 0;
  // If k digits read back, so do k + 1. Most numbers have few digits, so try 1, 2, 4, 8 and 16
  // digits first, then the maximum, and bisect the last step for the least k.
  static const std::size_t kMaxDigits = mpfr_get_str_ndigits(10, kNumberPrecision);
  std::string best;
  mpfr_exp_t bestExp = 0;
  std::size_t failed = 0;  // the greatest k known not to work
  std::size_t k = 1;
  while (!TryDigits(ax.Get(), powerOfTwo, k, best, bestExp)) {
    failed = k;
    if (k == kMaxDigits)
      throw MisuseError("Number::ShortestDigits: no round-tripping digit string");
    k = k < 16 ? k * 2 : kMaxDigits;
  }
  std::size_t lo = failed + 1, hi = k;  // hi works
  std::string cand;
  mpfr_exp_t candExp = 0;
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (TryDigits(ax.Get(), powerOfTwo, mid, cand, candExp)) {
      hi = mid;
      best.swap(cand);
      bestExp = candExp;
    } else {
      lo = mid + 1;
    }
  }
  while (!best.empty() && best.back() == '0') best.pop_back();
  dd.Digits = std::move(best);
  dd.Exponent = static_cast<long>(bestExp);
  return dd;
}

std::string Number::ToDecimalString() const {
  if (rep_ == nullptr) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, int_);
    return std::string(buf, res.ptr);
  }
  if (IsInfinite()) return InfinityText(*this);
  DecimalDigits dd = ShortestDigits();
  std::string s;
  s.reserve(dd.Digits.size() + 8);
  if (dd.Negative) s.push_back('-');
  AppendPositional(s, dd.Digits, dd.Exponent);
  return s;
}

std::string Number::ToShortestG() const {
  if (IsInfinite()) return InfinityText(*this);
  if (Sign() == 0) return "0";
  std::string s;
  AppendG(s, ShortestDigits(), 6);
  return s;
}

std::string Number::ToSignificantG(int p) const {
  if (IsInfinite()) return InfinityText(*this);
  if (Sign() == 0) return "0";
  p = std::clamp(p, 1, 1000);
  MpView v(*this);
  std::string buf(static_cast<std::size_t>(p) + 2, '\0');
  mpfr_exp_t e = 0;
  mpfr_get_str(buf.data(), &e, 10, static_cast<std::size_t>(p), v.get(), kRnd);
  DecimalDigits dd;
  std::string_view d(buf.c_str());
  if (!d.empty() && d.front() == '-') {
    dd.Negative = true;
    d.remove_prefix(1);
  }
  while (!d.empty() && d.back() == '0') d.remove_suffix(1);
  dd.Digits.assign(d);
  dd.Exponent = static_cast<long>(e);
  std::string s;
  AppendG(s, dd, p);
  return s;
}

// ---- Exact unary operations ----

Number Number::Ceil() const {
  if (rep_ == nullptr || IsInfinite() || IsWhole()) return *this;
  RepPtr r = NewRep();
  mpfr_ceil(&r->Mp, &Big()->Mp);
  return NumberAccess::Finish(std::move(r));
}

Number Number::Floor() const {
  if (rep_ == nullptr || IsInfinite() || IsWhole()) return *this;
  RepPtr r = NewRep();
  mpfr_floor(&r->Mp, &Big()->Mp);
  return NumberAccess::Finish(std::move(r));
}

Number Number::Abs() const {
  if (rep_ == nullptr) {
    if (int_ != std::numeric_limits<std::int64_t>::min()) return FromInt64(int_ < 0 ? -int_ : int_);
  } else if (mpfr_signbit(&Big()->Mp) == 0) {
    return *this;
  }
  MpView v(*this);
  RepPtr r = NewRep();
  mpfr_abs(&r->Mp, v.get(), kRnd);
  return NumberAccess::Finish(std::move(r));
}

Number Number::Negate() const {
  if (rep_ == nullptr && int_ != std::numeric_limits<std::int64_t>::min()) return FromInt64(-int_);
  MpView v(*this);
  RepPtr r = NewRep();
  mpfr_neg(&r->Mp, v.get(), kRnd);
  return NumberAccess::Finish(std::move(r));
}

// ---- Arithmetic ----

Expected<Number> Add(const Number& a, const Number& b) {
  if (NumberAccess::IsInline(a) && NumberAccess::IsInline(b)) {
    std::int64_t r;
    if (!__builtin_add_overflow(NumberAccess::Int(a), NumberAccess::Int(b), &r))
      return Number::FromInt64(r);
  }
  if (a.IsInfinite() && b.IsInfinite() && a.Sign() != b.Sign()) {
    return Fail("can't compute sum of opposing infinities");
  }
  MpView x(a), y(b);
  return Compute(mpfr_add, x.get(), y.get());
}

Expected<Number> Subtract(const Number& a, const Number& b) {
  if (NumberAccess::IsInline(a) && NumberAccess::IsInline(b)) {
    std::int64_t r;
    if (!__builtin_sub_overflow(NumberAccess::Int(a), NumberAccess::Int(b), &r))
      return Number::FromInt64(r);
  }
  if (a.IsInfinite() && b.IsInfinite() && a.Sign() == b.Sign()) {
    return Fail("can't subtract infinity from itself");
  }
  MpView x(a), y(b);
  return Compute(mpfr_sub, x.get(), y.get());
}

Expected<Number> Multiply(const Number& a, const Number& b) {
  if (NumberAccess::IsInline(a) && NumberAccess::IsInline(b)) {
    std::int64_t r;
    if (!__builtin_mul_overflow(NumberAccess::Int(a), NumberAccess::Int(b), &r))
      return Number::FromInt64(r);
  }
  if ((a.IsInfinite() && b.Sign() == 0) || (b.IsInfinite() && a.Sign() == 0)) {
    return Fail("can't multiply zero by infinity");
  }
  MpView x(a), y(b);
  return Compute(mpfr_mul, x.get(), y.get());
}

Expected<Number> Divide(const Number& a, const Number& b) {
  if (NumberAccess::IsInline(a) && NumberAccess::IsInline(b)) {
    const std::int64_t x = NumberAccess::Int(a), y = NumberAccess::Int(b);
    if (y != 0 && !(x == std::numeric_limits<std::int64_t>::min() && y == -1) && x % y == 0) {
      return Number::FromInt64(x / y);
    }
  }
  if ((a.Sign() == 0 && b.Sign() == 0) || (a.IsInfinite() && b.IsInfinite())) {
    return Fail("can't divide zero by zero or infinity by infinity");
  }
  if (b.Sign() == 0) return a.Sign() > 0 ? Number::PositiveInfinity() : Number::NegativeInfinity();
  // A machine-word operand divides or is divided in one pass over the other's limbs. MPFR
  // rounds every form correctly, so each gives the same quotient as the full division.
  static_assert(sizeof(long) == sizeof(std::int64_t));
  if (NumberAccess::IsInline(b)) {
    MpView x(a);
    RepPtr r = NewRep();
    mpfr_div_si(&r->Mp, x.get(), static_cast<long>(NumberAccess::Int(b)), kRnd);
    return NumberAccess::Finish(std::move(r));
  }
  if (NumberAccess::IsInline(a)) {
    RepPtr r = NewRep();
    mpfr_si_div(&r->Mp, static_cast<long>(NumberAccess::Int(a)), NumberAccess::Mp(b), kRnd);
    return NumberAccess::Finish(std::move(r));
  }
  MpView x(a), y(b);
  return Compute(mpfr_div, x.get(), y.get());
}

Expected<Number> Modulo(const Number& a, const Number& b) {
  if (b.Sign() == 0) return Fail("can't compute modulo by zero");
  if (a.IsInfinite()) return Fail("can't compute modulo of infinity");
  if (b.IsInfinite()) return a;
  if (NumberAccess::IsInline(a) && NumberAccess::IsInline(b)) {
    const std::int64_t x = NumberAccess::Int(a), y = NumberAccess::Int(b);
    if (y == 1 || y == -1) return Number();
    return Number::FromInt64(x % y);
  }
  MpView x(a), y(b);
  return Compute(mpfr_fmod, x.get(), y.get());
}

}  // namespace ovpolicy::value
