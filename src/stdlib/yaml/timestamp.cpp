/*
 * Reads the text from left to right with one cursor that the helpers move forward, and builds the
 * result as the fields are accepted. The date is read and range-checked first, then the time, the
 * fraction and the offset; the first mismatch ends the parse with no value. The offset is carried
 * over in a fixed form, not applied: the time is never converted to UTC.
 */
#include "stdlib/yaml/timestamp.h"

#include <cstdio>

namespace ovpolicy::stdlib::yaml {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads between `min` and `max` digits at `i` into `out`.
bool Digits(std::string_view s, std::size_t& i, std::size_t min, std::size_t max, int& out) {
  // Reading stops at `max` digits even when more follow, so a surplus digit fails the caller's
  // next check: in "2001-123-01" the month is 12 and the '-' test meets '3'. The cap also keeps
  // `out` far from overflow.
  std::size_t n = 0;
  out = 0;
  while (i < s.size() && n < max && IsDigit(s[i])) {
    out = out * 10 + (s[i++] - '0');
    ++n;
  }
  return n >= min;
}

bool Expect(std::string_view s, std::size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::string TwoDigits(int v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

}  // namespace

std::optional<std::string> TimestampToRfc3339(std::string_view s) {
  std::size_t i = 0;
  int year = 0, month = 0, day = 0;
  if (!Digits(s, i, 4, 4, year) || !Expect(s, i, '-')) return std::nullopt;
  // The start offsets tell "2001-1-2" from "2001-01-02" once the cursor has moved on: two digits
  // and the '-' make dayAt - monthAt 3. One-digit fields pass only when a time follows.
  const std::size_t monthAt = i;
  if (!Digits(s, i, 1, 2, month) || !Expect(s, i, '-')) return std::nullopt;
  const std::size_t dayAt = i;
  if (!Digits(s, i, 1, 2, day)) return std::nullopt;
  // The month is tested before the day because DaysInMonth indexes its table with month - 1; the
  // short circuit keeps 0 and 13 away from it.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  std::string out = std::string(s.substr(0, 4)) + "-" + TwoDigits(month) + "-" + TwoDigits(day);
  if (i == s.size()) {
    // The date alone takes two-digit fields.
    if (dayAt - monthAt != 3 || i - dayAt != 2) return std::nullopt;
    return out + "T00:00:00Z";
  }
  if (s[i] == 'T' || s[i] == 't') {
    ++i;
  } else if (s[i] == ' ' || s[i] == '\t') {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  } else {
    return std::nullopt;
  }
  int hour = 0, minute = 0, second = 0;
  if (!Digits(s, i, 1, 2, hour) || !Expect(s, i, ':') || !Digits(s, i, 2, 2, minute) ||
      !Expect(s, i, ':') || !Digits(s, i, 2, 2, second)) {
    return std::nullopt;
  }
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  out += "T" + TwoDigits(hour) + ":" + TwoDigits(minute) + ":" + TwoDigits(second);
  if (i < s.size() && s[i] == '.') {
    const std::size_t start = ++i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    std::string_view frac = s.substr(start, i - start);
    while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
    // ".10" is written as ".1"; ".000" or a lone "." leaves nothing, so the point is dropped too.
    if (!frac.empty()) out += "." + std::string(frac);
  }
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i == s.size() || (s[i] == 'Z' && i + 1 == s.size())) return out + "Z";
  if (s[i] != '+' && s[i] != '-') return std::nullopt;
  const char sign = s[i++];
  int offHours = 0, offMinutes = 0;
  if (!Digits(s, i, 1, 2, offHours)) return std::nullopt;
  // The minutes are optional, but text after the hours must be ':' and two digits: "-5" gives
  // -05:00 and "-0530" fails.
  if (i < s.size() && (!Expect(s, i, ':') || !Digits(s, i, 2, 2, offMinutes))) return std::nullopt;
  if (i != s.size() || offHours > 23 || offMinutes > 59) return std::nullopt;
  if (offHours == 0 && offMinutes == 0) return out + "Z";
  return out + sign + TwoDigits(offHours) + ":" + TwoDigits(offMinutes);
}

}  // namespace ovpolicy::stdlib::yaml
