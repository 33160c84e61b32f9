// Fuzz target: a date format and a timestamp, separated by the first NUL byte (without one, the
// whole input is the format, written at a fixed timestamp). Runs the strict reader on the
// timestamp and writes it by the format.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "stdlib/time/dateformat.h"
#include "stdlib/time/rfc3339.h"

namespace stime = ovpolicy::stdlib::time;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = in.find('\0');
  const std::string_view format = in.substr(0, nul);
  const std::string_view stamp =
      nul == std::string_view::npos ? "2024-02-29T13:05:09.5-05:30" : in.substr(nul + 1);
  (void)stime::ParseRFC3339Lenient(stamp);
  auto t = stime::ParseRFC3339Strict(stamp);
  if (!t.ok()) return 0;
  (void)stime::FormatDate(format, t.value());
  (void)stime::FormatRFC3339Seconds(stime::AtOffset(t.value().ToInstant(), t.value().Offset));
  return 0;
}
