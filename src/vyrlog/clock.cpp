/*
 * Reads the wall clock and writes times as text after a layout made of reference values.
 * AppendTime first breaks the instant into calendar fields with ToCivil, shifted by the zone
 * offset, then walks the layout once from left to right, replacing the reference values it
 * recognises and copying other characters. FormatTime wraps it with a fresh string. Month and day
 * names come from fixed English tables, so the locale has no effect on them. The state kept
 * between calls is the per-thread zone offset in Now.
 */
#include "vyrlog/clock.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>

namespace ovpolicy::vyrlog {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};

// The civil date and clock of a time in its own zone.
struct Civil {
  std::int64_t year;
  int month;    // 1..12
  int day;      // 1..31
  int weekday;  // 0 = Sunday
  int hour, minute, second;
  std::int64_t nanos;
};

// Rounds towards minus infinity, where C++ division rounds towards zero. Times before 1970 need
// this: second -1 gives day -1 with 86399 seconds left, not day 0 with -1.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

Civil ToCivil(const Time& t) {
  const std::int64_t local = t.UnixNanos + std::int64_t{t.OffsetSeconds} * 1'000'000'000;
  const std::int64_t secs = FloorDiv(local, 1'000'000'000);
  Civil c{};
  c.nanos = local - secs * 1'000'000'000;
  const std::int64_t days = FloorDiv(secs, 86400);
  std::int64_t rem = secs - days * 86400;
  c.hour = static_cast<int>(rem / 3600);
  rem %= 3600;
  c.minute = static_cast<int>(rem / 60);
  c.second = static_cast<int>(rem % 60);
  // The remainder lies in -6..6, so adding 11 keeps the sum positive: day 0 gives 4 (Thursday) and
  // day -1 gives 3 (Wednesday).
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Days to civil date (proleptic Gregorian calendar).
  const std::int64_t z = days + 719468;
  // Years are counted from 1 March, which puts the leap day last, in eras of 400 years or 146097
  // days. For day 0, z is 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, which is 1
  // January. January and February belong to the next calendar year, hence 4 * 400 + 369 + 1 =
  // 1970.
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
  return c;
}

// The width counts digits without the sign, so -5 at width 4 gives "-0005"; width 0 means no
// padding.
void AppendInt(std::string& out, std::int64_t v, int width, char pad = '0') {
  if (v < 0) {
    out += '-';
    v = -v;
  }
  char buf[24];
  int n = 0;
  // Digits come out lowest first and are copied backwards below; the do loop makes zero yield one
  // digit.
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = n; i < width; ++i) out += pad;
  while (n > 0) out += buf[--n];
}

bool StartsWith(std::string_view s, std::size_t i, std::string_view p) {
  return s.substr(i, p.size()) == p;
}

bool IsDigit(std::string_view s, std::size_t i) {
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

// Appends the zone: with `zulu`, "Z" at offset zero; `colon` between hours and minutes;
// `minutes` false writes hours only.
void AppendZone(std::string& out, std::int32_t offset, bool zulu, bool colon, bool minutes) {
  if (zulu && offset == 0) {
    out += 'Z';
    return;
  }
  // An offset of -19800 gives "-", then 19800 / 3600 = "05" and 330 % 60 = "30". Odd seconds in an
  // offset are dropped.
  out += offset < 0 ? '-' : '+';
  const std::int32_t abs = offset < 0 ? -offset : offset;
  AppendInt(out, abs / 3600, 2);
  if (!minutes) return;
  if (colon) out += ':';
  AppendInt(out, (abs / 60) % 60, 2);
}

}  // namespace

Time Now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // The zone offset changes rarely; look it up once per second and thread.
  thread_local std::int64_t cachedSecond = -1;
  thread_local std::int32_t cachedOffset = 0;
  // A failed lookup gives offset zero, which is cached for that second as well.
  if (ts.tv_sec != cachedSecond) {
    std::tm tm{};
    const time_t secs = ts.tv_sec;
    cachedOffset =
        ::localtime_r(&secs, &tm) != nullptr ? static_cast<std::int32_t>(tm.tm_gmtoff) : 0;
    cachedSecond = ts.tv_sec;
  }
  return Time{std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec, cachedOffset};
}

std::string FormatTime(const Time& t, std::string_view layout) {
  std::string out;
  AppendTime(out, t, layout);
  return out;
}

void AppendTime(std::string& out, const Time& t, std::string_view layout) {
  const Civil c = ToCivil(t);
  std::size_t i = 0;
  while (i < layout.size()) {
    const char ch = layout[i];
    // Consumes `p` if it stands at `i`. After a hit, continue goes on with the while loop; a break
    // leaves the switch, and the character is copied as text.
    auto take = [&](std::string_view p) {
      if (!StartsWith(layout, i, p)) return false;
      i += p.size();
      return true;
    };
    switch (ch) {
      case 'J':
        // Longer reference values are tried before their own prefixes, or "January" would be read
        // as "Jan" followed by "uary".
        if (take("January")) {
          out += kMonths[c.month - 1];
          continue;
        }
        if (take("Jan")) {
          out += kMonths[c.month - 1].substr(0, 3);
          continue;
        }
        break;
      case 'M':
        if (take("Monday")) {
          out += kDays[c.weekday];
          continue;
        }
        if (take("Mon")) {
          out += kDays[c.weekday].substr(0, 3);
          continue;
        }
        break;
      case '0':
        if (take("01")) {
          AppendInt(out, c.month, 2);
          continue;
        }
        if (take("02")) {
          AppendInt(out, c.day, 2);
          continue;
        }
        if (take("03")) {
          // Hours 0 and 12 both show as 12, and 13 shows as 1.
          AppendInt(out, c.hour % 12 == 0 ? 12 : c.hour % 12, 2);
          continue;
        }
        if (take("04")) {
          AppendInt(out, c.minute, 2);
          continue;
        }
        if (take("05")) {
          AppendInt(out, c.second, 2);
          continue;
        }
        if (take("06")) {
          // Adding 100 keeps the result in 0..99 for negative years too.
          AppendInt(out, ((c.year % 100) + 100) % 100, 2);
          continue;
        }
        break;
      case '1':
        if (take("15")) {
          AppendInt(out, c.hour, 2);
          continue;
        }
        // A 1 that does not start "15" is the month, whatever follows it.
        ++i;
        AppendInt(out, c.month, 0);
        continue;
      case '2':
        if (take("2006")) {
          AppendInt(out, c.year, 4);
          continue;
        }
        ++i;
        AppendInt(out, c.day, 0);
        continue;
      case '_':
        if (take("_2")) {
          AppendInt(out, c.day, 2, ' ');
          continue;
        }
        break;
      case '3':
        ++i;
        AppendInt(out, c.hour % 12 == 0 ? 12 : c.hour % 12, 0);
        continue;
      case '4':
        ++i;
        AppendInt(out, c.minute, 0);
        continue;
      case '5':
        ++i;
        AppendInt(out, c.second, 0);
        continue;
      case 'P':
        if (take("PM")) {
          out += c.hour >= 12 ? "PM" : "AM";
          continue;
        }
        break;
      case 'p':
        if (take("pm")) {
          out += c.hour >= 12 ? "pm" : "am";
          continue;
        }
        break;
      case 'Z':
      case '-': {
        const bool zulu = ch == 'Z';
        // "Z07" and "-07" begin both longer forms, so they come last. A dash without 07 after it,
        // as in a date, is copied.
        if (take(zulu ? "Z07:00" : "-07:00")) {
          AppendZone(out, t.OffsetSeconds, zulu, true, true);
          continue;
        }
        if (take(zulu ? "Z0700" : "-0700")) {
          AppendZone(out, t.OffsetSeconds, zulu, false, true);
          continue;
        }
        if (take(zulu ? "Z07" : "-07")) {
          AppendZone(out, t.OffsetSeconds, zulu, false, false);
          continue;
        }
        break;
      }
      case '.':
      case ',':
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          const char digit = layout[i + 1];
          std::size_t j = i + 1;
          while (j < layout.size() && layout[j] == digit) ++j;
          if (!IsDigit(layout, j)) {
            const std::size_t n = std::min<std::size_t>(j - i - 1, 9);
            std::string frac;
            // All nine digits are written and then cut, which truncates without rounding: 89999999
            // ns is "089999999", and ".000" shows ".089".
            AppendInt(frac, c.nanos, 9);
            frac.resize(n);
            // With nines, a fraction of zeros disappears together with its separator.
            if (digit == '9') {
              while (!frac.empty() && frac.back() == '0') frac.pop_back();
              if (!frac.empty()) {
                out += ch;
                out += frac;
              }
            } else {
              out += ch;
              out += frac;
            }
            i = j;
            continue;
          }
        }
        break;
      default: break;
    }
    out += ch;
    ++i;
  }
}

}  // namespace ovpolicy::vyrlog
