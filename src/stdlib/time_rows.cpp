// The time rows: formatdate and timeadd over the strict RFC 3339 reader of stdlib/time.

#include <cstdint>
#include <string>
#include <utility>

#include "stdlib/param.h"
#include "stdlib/reader_text.h"
#include "stdlib/stdlib.h"
#include "stdlib/time/dateformat.h"
#include "stdlib/time/duration.h"
#include "stdlib/time/rfc3339.h"
#include "value/function.h"
#include "value/value.h"

namespace ovpolicy::stdlib {
namespace {

using value::CallError;
using value::CallInfo;
using value::ValueType;

// Nanoseconds in one second.
constexpr std::int64_t kNanos = 1000000000;

// Builds a row that takes two strings and returns a string. The result is refined as not null only
// when `notNull` is set.
FunctionPtr Make(const char* first, const char* second, bool notNull, value::ImplRule impl) {
  value::FunctionSpec spec;
  spec.Params = {Param(first, ValueType::String()), Param(second, ValueType::String())};
  spec.ReturnType = value::StaticReturnType(ValueType::String());
  if (notNull) spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = std::move(impl);
  return MakeRow(std::move(spec));
}

std::string TimestampText(const CallInfo& info, const errors::Error& e) {
  return ReaderText(info, time::kNotRFC3339, e.Message());
}

CallResult FormatDate(Args args, const ValueType&, const CallInfo& info) {
  // The timestamp is read before the format, so when both are bad the error names argument 1.
  auto ts = time::ParseRFC3339Strict(args[1].AsString());
  if (!ts.ok()) return CallError::Arg(1, TimestampText(info, ts.error()));
  auto text = time::FormatDate(args[0].AsString(), ts.value());
  if (!text.ok()) return CallError::Arg(0, text.error().Message());
  return value::StringVal(text.value());
}

CallResult TimeAdd(Args args, const ValueType&, const CallInfo& info) {
  auto ts = time::ParseRFC3339Strict(args[0].AsString());
  if (!ts.ok()) return CallError::Plain(TimestampText(info, ts.error()));
  auto d = time::ParseDuration(args[1].AsString());
  if (!d.ok()) return CallError::Plain(ReaderText(info, d.error().Words, d.error().Message));
  const time::Instant at = ts.value().ToInstant();
  // The sum needs 128 bits: year 0 is about -6.2 × 10^19 nanoseconds from 1970, beyond the int64
  // range.
  const __int128 total = static_cast<__int128>(at.Seconds) * kNanos + at.Nanos + d.value();
  __int128 seconds = total / kNanos;
  // Division truncates toward zero, so a total of -1 gives 0 seconds and must become -1.
  if (total % kNanos < 0) --seconds;  // whole seconds toward the past
  const time::Timestamp moved =
      time::AtOffset(time::Instant{static_cast<std::int64_t>(seconds), 0}, ts.value().Offset);
  // Checked on the local year before writing, since the result must keep a four-digit year.
  if (moved.Year < 0 || moved.Year > 9999) return CallError::Plain("timestamp is out of range");
  return value::StringVal(time::FormatRFC3339Seconds(moved));
}

}  // namespace

void AddTimeFunctions(FunctionMap& m) {
  // The parameter order here fixes the indexes used above: `FormatDate` reads the format from
  // `args[0]` and the time from `args[1]`.
  m["core::formatdate"] = Make("format", "time", true, FormatDate);
  m["core::timeadd"] = Make("timestamp", "duration", false, TimeAdd);
}

}  // namespace ovpolicy::stdlib
