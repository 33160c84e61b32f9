// The lenient and strict readers of RFC 3339 timestamps, and the writer of their civil form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/error.h"

// Thread-safety: Instant and Timestamp are plain values; the readers and the writer are stateless
// and safe from any thread.
namespace ovpolicy::stdlib::time {

/// An instant: seconds since 1970-01-01T00:00:00Z and nanoseconds within the second.
struct Instant {
  std::int64_t Seconds = 0;
  std::int32_t Nanos = 0;

  /// Orders two instants: -1, 0 or 1.
  int Compare(const Instant& o) const {
    if (Seconds != o.Seconds) return Seconds < o.Seconds ? -1 : 1;
    if (Nanos != o.Nanos) return Nanos < o.Nanos ? -1 : 1;
    return 0;
  }
};

/// Reads `YYYY-MM-DD"T"h[h]:mm:ss[("."|",")digits](Z|±hh:mm)`: month 01-12, day 01 to the
/// month's last, hour 0-23 in one or two digits, minute and second 00-59, offset hours and
/// minutes 00-99; "T" and "Z" upper case only, nothing after the offset. A fraction keeps at most
/// nine digits. Fails with "not a valid RFC3339 timestamp: ..." naming where it stopped.
errors::Result<Instant> ParseRFC3339Lenient(std::string_view text);

/// A timestamp's civil fields in its own zone offset.
struct Timestamp {
  std::int64_t Year = 1970;
  int Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
  std::int32_t Nanos = 0;
  std::int32_t Offset = 0;  // seconds east of UTC

  /// The instant it names.
  Instant ToInstant() const;
  /// The day of the week, 0 for Sunday.
  int Weekday() const;
};

/// As `ParseRFC3339Lenient`, with its messages and in its order, but the hour and the minute
/// must have exactly two digits ("hour must have exactly two digits", "hour must be between 0
/// and 23 inclusive", "minute must have exactly two digits"), a fraction follows a period only
/// (a comma is `cannot use "," as timestamp segment`), and an offset above 23:59 is refused
/// (`cannot use "+24:00" as UTC offset`). Gives the fields as written.
errors::Result<Timestamp> ParseRFC3339Strict(std::string_view text);

/// The civil fields of `instant` in the zone `offset` (seconds east of UTC).
Timestamp AtOffset(const Instant& instant, std::int32_t offset);

/// `t` as RFC 3339 with whole seconds: "Z" for offset zero, otherwise ±hh:mm.
std::string FormatRFC3339Seconds(const Timestamp& t);

/// The leading words of every failure of `ParseRFC3339Lenient`.
inline constexpr std::string_view kNotRFC3339 = "not a valid RFC3339 timestamp";

}  // namespace ovpolicy::stdlib::time
