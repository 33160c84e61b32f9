/*
 * Writes a timestamp according to a pattern in one pass from left to right. FormatDate cuts the
 * pattern into runs of one repeated letter, quoted literals and other text; Run turns a letter run
 * into a field, where the letter picks the field and the run's length its form. The first bad run
 * or an unclosed quote ends the pass with an error, and the text written so far is dropped.
 */
#include "stdlib/time/dateformat.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "unicode/quote.h"

namespace ovpolicy::stdlib::time {
namespace {

using errors::Error;

constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
// Sunday comes first because the result of Weekday() is used directly as the index.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `width` is a minimum: shorter numbers are filled with zeros and longer ones are written in full.
// The buffer holds any 64-bit value at the small widths used here.
void Number(std::string& out, std::int64_t v, int width) {
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
  out.append(buf, static_cast<std::size_t>(n));
}

// The offset as a sign, two digits, `sep` and two digits.
void Offset(std::string& out, std::int32_t offset, std::string_view sep) {
  // The sign is written separately, so the divisions work on a non-negative number of seconds. For
  // -19800 the hours are 19800 / 3600 = 5 and the minutes 330 % 60 = 30, giving "-05:30".
  const std::int32_t a = offset < 0 ? -offset : offset;
  out += offset < 0 ? '-' : '+';
  Number(out, a / 3600, 2);
  out += sep;
  Number(out, a / 60 % 60, 2);
}

Error Verb(std::string_view run, std::string_view rule) {
  std::string m = "invalid date format verb " + unicode::Quote(run);
  if (!rule.empty()) m += ": " + std::string(rule);
  return Error(std::move(m));
}

// Writes one letter run, or the rule it breaks.
std::optional<Error> Run(std::string& out, std::string_view run, const Timestamp& t) {
  // `run` must not be empty, and all its characters are the same letter, so its length is all that
  // has to be checked.
  const std::size_t n = run.size();
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  const int hour12 = t.Hour % 12 == 0 ? 12 : t.Hour % 12;
  switch (run[0]) {
    case 'Y':
      if (n == 4) {
        Number(out, t.Year, 4);
        return std::nullopt;
      }
      if (n == 2) {
        Number(out, t.Year % 100, 2);
        return std::nullopt;
      }
      return Verb(run, "year must either be \"YY\" or \"YYYY\"");
    case 'M':
      if (n == 4) {
        // Months count from 1 and the table from 0.
        out += kMonths[t.Month - 1];
        return std::nullopt;
      }
      if (n == 3) {
        out += kMonths[t.Month - 1].substr(0, 3);
        return std::nullopt;
      }
      if (n <= 2) {
        // The run's length doubles as the width: March is "3" for "M" and "03" for "MM".
        Number(out, t.Month, static_cast<int>(n));
        return std::nullopt;
      }
      return Verb(run, "month must be \"M\", \"MM\", \"MMM\", or \"MMMM\"");
    case 'D':
      if (n <= 2) {
        Number(out, t.Day, static_cast<int>(n));
        return std::nullopt;
      }
      return Verb(run, "day of month must either be \"D\" or \"DD\"");
    case 'E':
      if (n == 4) {
        out += kWeekdays[t.Weekday()];
        return std::nullopt;
      }
      if (n == 3) {
        out += kWeekdays[t.Weekday()].substr(0, 3);
        return std::nullopt;
      }
      return Verb(run, "day of week must either be \"EEE\" or \"EEEE\"");
    case 'H':
      if (n <= 2) {
        Number(out, hour12, static_cast<int>(n));
        return std::nullopt;
      }
      return Verb(run, "12-hour must either be \"H\" or \"HH\"");
    case 'h':
      if (n <= 2) {
        Number(out, t.Hour, static_cast<int>(n));
        return std::nullopt;
      }
      return Verb(run, "24-hour must either be \"h\" or \"hh\"");
    case 'A':
    case 'a':
      if (n == 2) {
        const bool pm = t.Hour >= 12;
        out += run[0] == 'A' ? (pm ? "PM" : "AM") : (pm ? "pm" : "am");
        return std::nullopt;
      }
      return Verb(run, "must be \"" + std::string(2, run[0]) + "\"");
    case 'm':
      if (n <= 2) {
        Number(out, t.Minute, static_cast<int>(n));
        return std::nullopt;
      }
      return Verb(run, "minute must either be \"m\" or \"mm\"");
    case 's':
      if (n <= 2) {
        Number(out, t.Second, static_cast<int>(n));
        return std::nullopt;
      }
      return Verb(run, "second must either be \"s\" or \"ss\"");
    case 'Z':
      if (n == 5) {
        Offset(out, t.Offset, ":");
        return std::nullopt;
      }
      if (n == 4) {
        Offset(out, t.Offset, "");
        return std::nullopt;
      }
      // The one- and three-letter forms use a name only at offset zero and digits otherwise: at
      // +05:30, "Z" gives "+05:30" and "ZZZ" gives "+0530". The longer forms above write digits
      // even for zero.
      if (n == 3 || n == 1) {
        if (t.Offset == 0) {
          out += n == 3 ? "UTC" : "Z";
        } else {
          Offset(out, t.Offset, n == 3 ? "" : ":");
        }
        return std::nullopt;
      }
      return Verb(run, "timezone must be Z, ZZZZ, or ZZZZZ");
    // A letter with no meaning here is an error, not literal text; such letters have to be quoted.
    default: return Verb(run, "");
  }
}

}  // namespace

errors::Result<std::string> FormatDate(std::string_view f, const Timestamp& t) {
  std::string out;
  out.reserve(f.size() + 16);
  std::size_t i = 0;
  while (i < f.size()) {
    const char c = f[i];
    if (IsLetter(c)) {
      // Takes the longest run of the same letter. Case counts, so "Mm" is a month followed by a
      // minute.
      std::size_t j = i + 1;
      while (j < f.size() && f[j] == c) ++j;
      if (auto err = Run(out, f.substr(i, j - i), t)) return *err;
      i = j;
    } else if (c == '\'') {
      // Checked before a literal is opened, so two quotes outside a literal write one quote.
      if (i + 1 < f.size() && f[i + 1] == '\'') {  // "''" alone
        out += '\'';
        i += 2;
        continue;
      }
      std::size_t j = i + 1;
      for (;;) {
        if (j >= f.size()) return Error("unterminated literal '");
        if (f[j] == '\'') {
          // A doubled quote inside a literal stands for one quote and doesn't close it: 'o''clock'
          // writes o'clock.
          if (j + 1 < f.size() && f[j + 1] == '\'') {
            out += '\'';
            j += 2;
            continue;
          }
          break;
        }
        out += f[j++];
      }
      i = j + 1;
    } else {
      // Copies everything up to the next letter or quote. Bytes of non-ASCII characters are
      // neither, so such characters pass through whole.
      std::size_t j = i + 1;
      while (j < f.size() && !IsLetter(f[j]) && f[j] != '\'') ++j;
      out.append(f.substr(i, j - i));
      i = j;
    }
  }
  return out;
}

}  // namespace ovpolicy::stdlib::time
