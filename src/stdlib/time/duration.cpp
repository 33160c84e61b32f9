/*
 * Turns duration text into a signed count of nanoseconds in one pass from left to right. Each
 * round of the loop reads a number, an optional fraction and a unit, scales them, and adds them to
 * an unsigned total capped at 2^63. The sign is read first but applied only at the end, so the
 * lowest int64 can be reached as well as the highest.
 */
#include "stdlib/time/duration.h"

#include <array>
#include <utility>

#include "unicode/quote.h"

namespace ovpolicy::stdlib::time {
namespace {

constexpr std::uint64_t kMagnitudeLimit = std::uint64_t{1} << 63;  // |INT64_MIN|

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct Unit {
  std::string_view name;
  std::uint64_t nanos;
};

constexpr std::array<Unit, 8> kUnits = {{{"ns", 1},
                                         {"us", 1000},
                                         {"\u00b5s", 1000},  // micro sign
                                         {"\u03bcs", 1000},  // Greek mu
                                         {"ms", 1000000},
                                         {"s", 1000000000},
                                         {"m", 60000000000},
                                         {"h", 3600000000000}}};

DurationError Invalid(std::string_view text) {
  return {"invalid duration " + unicode::Quote(text), "invalid duration"};
}

// a + b * c, or false when it passes the limit.
bool AddProduct(std::uint64_t& a, std::uint64_t b, std::uint64_t c) {
  // The 128-bit sum cannot wrap, as b and c are each below 2^64. On failure `a` keeps its old
  // value.
  unsigned __int128 r = static_cast<unsigned __int128>(b) * c + a;
  if (r > kMagnitudeLimit) return false;
  a = static_cast<std::uint64_t>(r);
  return true;
}

}  // namespace

errors::Result<std::int64_t, DurationError> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return Invalid(text);
  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!IsDigit(s[0]) && s[0] != '.') return Invalid(text);
    std::uint64_t whole = 0;
    std::size_t i = 0;
    bool overflow = false;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      if (overflow) continue;
      const unsigned __int128 next = static_cast<unsigned __int128>(whole) * 10 + (s[i] - '0');
      if (next > kMagnitudeLimit) overflow = true;
      whole = static_cast<std::uint64_t>(next);
    }
    const std::size_t wholeDigits = i;
    std::string_view fraction;
    if (i < s.size() && s[i] == '.') {
      const std::size_t from = ++i;
      while (i < s.size() && IsDigit(s[i])) ++i;
      fraction = s.substr(from, i - from);
    }
    // "1.s" passes with digits before the dot and ".5s" with digits after it; ".h" has neither.
    if (wholeDigits == 0 && fraction.empty()) return Invalid(text);
    if (overflow) return Invalid(text);
    // The unit runs up to the next digit or dot, so a space belongs to it: "1h 2m" yields the unit
    // "h ".
    std::size_t u = i;
    while (u < s.size() && !IsDigit(s[u]) && s[u] != '.') ++u;
    const std::string_view unitName = s.substr(i, u - i);
    if (unitName.empty()) {
      return DurationError{"missing unit in duration " + unicode::Quote(text),
                           "missing unit in duration"};
    }
    const Unit* unit = nullptr;
    for (const Unit& k : kUnits) {
      if (k.name == unitName) unit = &k;
    }
    if (unit == nullptr) {
      return DurationError{
          "unknown unit " + unicode::Quote(unitName) + " in duration " + unicode::Quote(text),
          "unknown unit in duration"};
    }
    if (!AddProduct(total, whole, unit->nanos)) return Invalid(text);
    // The fraction's nanoseconds, floor(0.f1f2...fk × unit), by exact division from the last
    // digit up: floor((d + floor(x / 10)) / 10) = floor((10d + x) / 100).
    std::uint64_t part = 0;
    for (std::size_t k = fraction.size(); k > 0; --k) {
      // For 0.25s: the 5 gives 5000000000 / 10 = 500000000, then the 2 gives (2000000000 +
      // 500000000) / 10 = 250000000.
      part = (static_cast<std::uint64_t>(fraction[k - 1] - '0') * unit->nanos + part) / 10;
    }
    if (!AddProduct(total, part, 1)) return Invalid(text);
    s.remove_prefix(u);
  }
  // A magnitude of exactly 2^63 exists only below zero.
  if (!negative && total == kMagnitudeLimit) return Invalid(text);
  // Negating in unsigned arithmetic avoids signed overflow: 2^63 stays 2^63 and converts to
  // INT64_MIN.
  return negative ? static_cast<std::int64_t>(0 - total) : static_cast<std::int64_t>(total);
}

}  // namespace ovpolicy::stdlib::time
