// Entry times: an instant with its zone offset, and time layouts written by reference values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ovpolicy::vyrlog {

/// An instant (nanoseconds since 1970-01-01T00:00:00Z) and the offset of the zone it is shown in.
struct Time {
  std::int64_t UnixNanos = 0;
  std::int32_t OffsetSeconds = 0;  // east of UTC
};

/// The current time in the local zone.
Time Now();

/// A layout writes the parts of a time wherever its reference values stand: 2006 (year), 01 or 1
/// (month), Jan, January, 02, _2 or 2 (day), Mon, Monday, 15 or 03 or 3 (hour), 04 or 4 (minute),
/// 05 or 5 (second), PM or pm, ".000" .. ".000000000" (fraction, truncated; ".999..." drops
/// trailing zeros), and the zone as Z0700, Z07:00, Z07 ("Z" at offset zero), -0700, -07:00,
/// -07. Any other text is copied.
std::string FormatTime(const Time& t, std::string_view layout);
/// Appends `FormatTime(t, layout)` to `out`.
void AppendTime(std::string& out, const Time& t, std::string_view layout);

/// The default layout of plain lines: 2025-03-04T05:06:07.089+0100.
inline constexpr std::string_view kPlainTimeLayout = "2006-01-02T15:04:05.000Z0700";
/// The default layout of JSON lines: 2025-03-04T05:06:07.089123+01:00.
inline constexpr std::string_view kJsonTimeLayout = "2006-01-02T15:04:05.000000Z07:00";
/// RFC 3339 with seconds: 2025-03-04T05:06:07+01:00.
inline constexpr std::string_view kRFC3339Layout = "2006-01-02T15:04:05Z07:00";

}  // namespace ovpolicy::vyrlog
