/*
 * Reads RFC 3339 text into civil fields and converts between those fields and seconds since 1970.
 * `Read` does the parsing for both public readers, eating the text from the front and stopping at
 * the first field that fails; its `strict` flag selects the tighter rules. Calendar conversion
 * goes through a day count in each direction, `DaysFromCivil` one way and `AtOffset` the other,
 * and both count years from March so that the leap day comes last.
 */
#include "stdlib/time/rfc3339.h"

#include <cstdio>
#include <string>

#include "unicode/quote.h"

namespace ovpolicy::stdlib::time {
namespace {

using errors::Error;

bool IsDigit(std::string_view s, std::size_t i) {
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

int Digit(char c) { return c - '0'; }

Error Fail(std::string_view detail) {
  return Error(std::string(kNotRFC3339) + ": " + std::string(detail));
}

// A field that could not be read or is out of range; `rest` starts at the field's first byte.
Error FieldError(std::string_view rest, std::string_view field) {
  if (rest.empty()) return Fail("end of string before " + std::string(field));
  return Fail("cannot use " + unicode::Quote(rest) + " as " + std::string(field));
}

// A missing separator ("-" or ":").
Error SeparatorError(std::string_view rest, char sep) {
  // The view has an explicit length of 1, as a single char has no terminator.
  const std::string want = unicode::Quote(std::string_view(&sep, 1));
  if (rest.empty()) return Fail("end of string where " + want + " is expected");
  return Fail("found " + unicode::Quote(rest) + " where " + want + " is expected");
}

// Reads one or two digits (exactly two when `fixed`) at the front of `s`, or -1.
int TakeNumber(std::string_view& s, bool fixed) {
  // On -1 nothing is taken from `s`. At most two digits are ever taken, so "123:" leaves "3:"
  // behind for the separator check to refuse.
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
  // `month` must already be 1 to 12, as it indexes the table.
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // January and February count as the last months of the year before.
  y -= m <= 2 ? 1 : 0;
  // Subtracting 399 makes the division round down for negative years: year -1 falls in era -1 with
  // `yoe` 399, so `yoe` stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Days before the month, with March as month 0: April gives (153 + 2) / 5 = 31 and May (306 + 2)
  // / 5 = 61.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01, `era` is 4, `yoe` 369 and `doy` 306, so
  // `doe` is 135080 and 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// Reads the layout; `strict` holds the hour and minute to two digits, refuses a comma before
// a fraction and offsets beyond 23:59.
errors::Result<Timestamp> Read(std::string_view text, bool strict) {
  std::string_view s = text;
  auto sep = [&](char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
  };
  auto digitRun = [&] {
    std::size_t n = 0;
    while (IsDigit(s, n)) ++n;
    return n;
  };

  if (s.size() < 4 || !IsDigit(s, 0) || !IsDigit(s, 1) || !IsDigit(s, 2) || !IsDigit(s, 3)) {
    return FieldError(s, "year");
  }
  const int year = Digit(s[0]) * 1000 + Digit(s[1]) * 100 + Digit(s[2]) * 10 + Digit(s[3]);
  s.remove_prefix(4);
  if (!sep('-')) return SeparatorError(s, '-');

  // `TakeNumber` moves `s` past the digits, so `at` keeps the start of the field for the error to
  // quote.
  std::string_view at = s;
  const int month = TakeNumber(s, true);
  if (month < 1 || month > 12) return FieldError(at, "month");
  if (!sep('-')) return SeparatorError(s, '-');

  at = s;
  const int day = TakeNumber(s, true);  // checked against the month once all is read
  if (day < 0) return FieldError(at, "day of month");
  if (!sep('T')) return Fail("missing required time introducer 'T'");

  at = s;
  // The whole run is counted before anything is taken, so "123:00" fails here on its hour and not
  // later on a missing ':'.
  if (strict && digitRun() != 2) return Fail("hour must have exactly two digits");
  const int hour = TakeNumber(s, false);
  if (strict && hour > 23) return Fail("hour must be between 0 and 23 inclusive");
  if (hour < 0 || hour > 23) return FieldError(at, "hour");
  if (!sep(':')) return SeparatorError(s, ':');

  at = s;
  if (strict && digitRun() != 2) return Fail("minute must have exactly two digits");
  const int minute = TakeNumber(s, true);
  if (minute < 0 || minute > 59) return FieldError(at, "minute");
  if (!sep(':')) return SeparatorError(s, ':');

  at = s;
  const int second = TakeNumber(s, true);
  if (second < 0 || second > 59) return FieldError(at, "second");

  std::int32_t nanos = 0;
  // A separator with no digit after it is not taken, so ".Z" is then refused as a UTC offset.
  if (s.size() >= 2 && (s[0] == '.' || s[0] == ',') && IsDigit(s, 1)) {
    if (strict && s[0] == ',') return FieldError(s.substr(0, 1), "timestamp segment");
    std::size_t n = 1;
    int kept = 0;
    for (; IsDigit(s, n); ++n) {
      // Digits past the ninth are consumed but dropped without rounding, which also keeps `nanos`
      // below 10^9.
      if (kept < 9) {
        nanos = nanos * 10 + Digit(s[n]);
        ++kept;
      }
    }
    // Scales a short fraction up to nanoseconds: ".25" has two digits kept, and 25 becomes
    // 250000000.
    for (; kept < 9; ++kept) nanos *= 10;
    s.remove_prefix(n);
  }

  std::int32_t offset = 0;
  at = s;
  if (!s.empty() && s.front() == 'Z') {
    s.remove_prefix(1);
  } else {
    // The length test comes first, so the fixed positions of ±hh:mm can be indexed.
    if (s.size() < 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':')
      return FieldError(at, "UTC offset");
    std::string_view hh = s.substr(1, 2);
    std::string_view mm = s.substr(4, 2);
    const int oh = TakeNumber(hh, true);
    const int om = TakeNumber(mm, true);
    if (oh < 0 || om < 0) return FieldError(at, "UTC offset");
    if (strict && (oh > 23 || om > 59)) return FieldError(s.substr(0, 6), "UTC offset");
    // Even the lenient limit of 99:99 gives only 362340 seconds.
    offset = (oh * 60 + om) * 60;
    if (s[0] == '-') offset = -offset;
    s.remove_prefix(6);
  }
  if (!s.empty()) return FieldError(s, "timestamp segment");
  // The day waits until here, so a text with trailing bytes reports those first. Month and year
  // are known to be in range by now.
  if (day < 1 || day > DaysIn(month, year)) return Fail("day out of range");
  return Timestamp{year, month, day, hour, minute, second, nanos, offset};
}

}  // namespace

Instant Timestamp::ToInstant() const {
  Instant out;
  out.Seconds =
      DaysFromCivil(Year, Month, Day) * 86400 + Hour * 3600 + Minute * 60 + Second - Offset;
  out.Nanos = Nanos;
  return out;
}

int Timestamp::Weekday() const {
  const std::int64_t days = DaysFromCivil(Year, Month, Day);  // 1970-01-01 was a Thursday
  // The remainder lies between -6 and 6, and adding 11 keeps it positive. Day 0 gives 11 % 7 = 4,
  // Thursday, and day -1 gives 10 % 7 = 3.
  return static_cast<int>(((days % 7) + 11) % 7);
}

Timestamp AtOffset(const Instant& instant, std::int32_t offset) {
  const std::int64_t local = instant.Seconds + offset;
  std::int64_t days = local / 86400;
  std::int64_t secs = local % 86400;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1 becomes
  // day -1 with 86399 seconds.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096, this is
  // (146096 - 100 + 4 - 1) / 365 = 399, not 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // `mp` counts from March as 0, so 0 to 9 map to months 3 to 12, and 10 and 11 to January and
  // February, which belong to the next calendar year.
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return Timestamp{y,
                   m,
                   d,
                   static_cast<int>(secs / 3600),
                   static_cast<int>(secs / 60 % 60),
                   static_cast<int>(secs % 60),
                   instant.Nanos,
                   offset};
}

std::string FormatRFC3339Seconds(const Timestamp& t) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d",
                        static_cast<long long>(t.Year), t.Month, t.Day, t.Hour, t.Minute, t.Second);
  std::string out(buf, static_cast<std::size_t>(n));
  if (t.Offset == 0) return out + "Z";
  const std::int32_t a = t.Offset < 0 ? -t.Offset : t.Offset;
  // The sign comes from the whole offset, so -1800 is written "-00:30" although its hour part is
  // 0. Seconds within the offset are not written.
  n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.Offset < 0 ? '-' : '+', a / 3600,
                    a / 60 % 60);
  return out.append(buf, static_cast<std::size_t>(n));
}

errors::Result<Instant> ParseRFC3339Lenient(std::string_view text) {
  // The offset is used up in the conversion to an instant, so lenient callers do not get it back.
  auto t = Read(text, false);
  if (!t.ok()) return t.error();
  return t.value().ToInstant();
}

errors::Result<Timestamp> ParseRFC3339Strict(std::string_view text) { return Read(text, true); }

}  // namespace ovpolicy::stdlib::time
