// Date formats: runs of one repeated letter (YYYY, MMM, hh, ZZZZZ, ...), quoted literals and
// other text, written with a timestamp's fields.
#pragma once

#include <string>
#include <string_view>

#include "errors/error.h"
#include "stdlib/time/rfc3339.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::stdlib::time {

/// Writes `t` by the date format `format`, every field in the timestamp's own offset. Fails with
/// "unterminated literal '" or "invalid date format verb %q" with the rule of its letter.
errors::Result<std::string> FormatDate(std::string_view format, const Timestamp& t);

}  // namespace ovpolicy::stdlib::time
