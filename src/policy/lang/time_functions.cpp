/*
 * Builds two time functions: one gives the current UTC time as text, the other compares two
 * timestamps. The first takes no arguments and reads the system clock on each call; the second
 * parses its arguments in order and stops at the first that fails.
 */
#include <chrono>
#include <cstdio>
#include <ctime>
#include <span>
#include <string>

#include "policy/lang/own_functions.h"
#include "stdlib/time/rfc3339.h"
#include "value/value.h"

namespace ovpolicy::policy::lang {
namespace {

using value::CallError;
using value::TypedValue;
using value::ValueType;

}  // namespace

FunctionPtr MakeTimestamp() {
  value::FunctionSpec spec;
  spec.ReturnType = value::StaticReturnType(ValueType::String());
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [](std::span<const TypedValue>, const ValueType&,
                 const value::CallInfo&) -> CallResult {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    // `gmtime_r` fills the caller's own struct instead of a shared static one, so calls on several
    // threads do not disturb each other. It gives UTC, which the literal Z in the format depends
    // on.
    gmtime_r(&now, &tm);
    char buf[96];
    // `tm` counts years from 1900 and months from 0, so 124 and 0 are written as 2024-01.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return value::StringVal(buf);
  };
  return value::Function::Make(std::move(spec));
}

FunctionPtr MakeTimeCmp() {
  value::FunctionSpec spec;
  spec.Params = {Param("timestamp_a", ValueType::String()),
                 Param("timestamp_b", ValueType::String())};
  spec.ReturnType = value::StaticReturnType(ValueType::Number());
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [](std::span<const TypedValue> args, const ValueType&,
                 const value::CallInfo& info) -> CallResult {
    stdlib::time::Instant at[2];
    for (std::size_t i = 0; i < 2; ++i) {
      auto parsed = stdlib::time::ParseRFC3339Lenient(args[i].AsString());
      if (!parsed.ok()) {
        // The parser's own message is passed on only when no argument is marked. A mark on either
        // argument, not just the one that failed, is enough to replace the detail with a fixed
        // text.
        if (!info.AnyArgMarked()) return CallError::Arg(i, parsed.error().Message());
        return CallError::Arg(
            i, std::string(stdlib::time::kNotRFC3339) + ": " + std::string(kSensitiveFailure));
      }
      at[i] = parsed.value();
    }
    return value::NumberIntVal(at[0].Compare(at[1]));
  };
  return value::Function::Make(std::move(spec));
}

}  // namespace ovpolicy::policy::lang
