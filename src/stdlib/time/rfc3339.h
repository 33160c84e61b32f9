// The lenient reader of RFC 3339 timestamps.
#pragma once

#include <cstdint>
#include <string_view>

#include "errors/error.h"

namespace ovpolicy::stdlib::time {

/// An instant: seconds since 1970-01-01T00:00:00Z and nanoseconds within the second.
struct Instant {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;

  /// Orders two instants: -1, 0 or 1.
  int Compare(const Instant& o) const {
    if (seconds != o.seconds) return seconds < o.seconds ? -1 : 1;
    if (nanos != o.nanos) return nanos < o.nanos ? -1 : 1;
    return 0;
  }
};

/// Reads `YYYY-MM-DD"T"h[h]:mm:ss[("."|",")digits](Z|±hh:mm)`: month 01-12, day 01 to the
/// month's last, hour 0-23 in one or two digits, minute and second 00-59, offset hours and
/// minutes 00-99; "T" and "Z" upper case only, nothing after the offset. A fraction keeps at most
/// nine digits. Fails with "not a valid RFC3339 timestamp: ..." naming where it stopped.
errors::Result<Instant> ParseRFC3339Lenient(std::string_view text);

/// The leading words of every failure of `ParseRFC3339Lenient`.
inline constexpr std::string_view kNotRFC3339 = "not a valid RFC3339 timestamp";

}  // namespace ovpolicy::stdlib::time
