#include "stdlib/time/rfc3339.h"

#include <string>

#include "unicode/quote.h"

namespace ovpolicy::stdlib::time {
namespace {

using errors::Error;

bool IsDigit(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

int Digit(char c) { return c - '0'; }

Error Fail(std::string_view detail) { return Error(std::string(kNotRFC3339) + ": " + std::string(detail)); }

// A field that could not be read or is out of range; `rest` starts at the field's first byte.
Error FieldError(std::string_view rest, std::string_view field) {
  if (rest.empty()) return Fail("end of string before " + std::string(field));
  return Fail("cannot use " + unicode::Quote(rest) + " as " + std::string(field));
}

// A missing separator ("-" or ":").
Error SeparatorError(std::string_view rest, char sep) {
  const std::string want = unicode::Quote(std::string_view(&sep, 1));
  if (rest.empty()) return Fail("end of string where " + want + " is expected");
  return Fail("found " + unicode::Quote(rest) + " where " + want + " is expected");
}

// Reads one or two digits (exactly two when `fixed`) at the front of `s`, or -1.
int TakeNumber(std::string_view& s, bool fixed) {
  if (!IsDigit(s, 0)) return -1;
  if (!IsDigit(s, 1)) {
    if (fixed) return -1;
    const int v = Digit(s[0]);
    s.remove_prefix(1);
    return v;
  }
  const int v = Digit(s[0]) * 10 + Digit(s[1]);
  s.remove_prefix(2);
  return v;
}

bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int month, std::int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

errors::Result<Instant> ParseRFC3339Lenient(std::string_view text) {
  std::string_view s = text;
  auto sep = [&](char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
  };

  if (s.size() < 4 || !IsDigit(s, 0) || !IsDigit(s, 1) || !IsDigit(s, 2) || !IsDigit(s, 3)) {
    return FieldError(s, "year");
  }
  const int year = Digit(s[0]) * 1000 + Digit(s[1]) * 100 + Digit(s[2]) * 10 + Digit(s[3]);
  s.remove_prefix(4);
  if (!sep('-')) return SeparatorError(s, '-');

  std::string_view at = s;
  const int month = TakeNumber(s, true);
  if (month < 1 || month > 12) return FieldError(at, "month");
  if (!sep('-')) return SeparatorError(s, '-');

  at = s;
  const int day = TakeNumber(s, true);  // checked against the month once all is read
  if (day < 0) return FieldError(at, "day of month");
  if (!sep('T')) return Fail("missing required time introducer 'T'");

  at = s;
  const int hour = TakeNumber(s, false);
  if (hour < 0 || hour > 23) return FieldError(at, "hour");
  if (!sep(':')) return SeparatorError(s, ':');

  at = s;
  const int minute = TakeNumber(s, true);
  if (minute < 0 || minute > 59) return FieldError(at, "minute");
  if (!sep(':')) return SeparatorError(s, ':');

  at = s;
  const int second = TakeNumber(s, true);
  if (second < 0 || second > 59) return FieldError(at, "second");

  std::int32_t nanos = 0;
  if (s.size() >= 2 && (s[0] == '.' || s[0] == ',') && IsDigit(s, 1)) {
    std::size_t n = 1;
    int kept = 0;
    for (; IsDigit(s, n); ++n) {
      if (kept < 9) {
        nanos = nanos * 10 + Digit(s[n]);
        ++kept;
      }
    }
    for (; kept < 9; ++kept) nanos *= 10;
    s.remove_prefix(n);
  }

  std::int64_t offset = 0;
  at = s;
  if (!s.empty() && s.front() == 'Z') {
    s.remove_prefix(1);
  } else {
    if (s.size() < 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':') return FieldError(at, "UTC offset");
    std::string_view hh = s.substr(1, 2);
    std::string_view mm = s.substr(4, 2);
    const int oh = TakeNumber(hh, true);
    const int om = TakeNumber(mm, true);
    if (oh < 0 || om < 0) return FieldError(at, "UTC offset");
    offset = (static_cast<std::int64_t>(oh) * 60 + om) * 60;
    if (s[0] == '-') offset = -offset;
    s.remove_prefix(6);
  }
  if (!s.empty()) return FieldError(s, "timestamp segment");
  if (day < 1 || day > DaysIn(month, year)) return Fail("day out of range");

  Instant out;
  out.seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  out.nanos = nanos;
  return out;
}

}  // namespace ovpolicy::stdlib::time
