// The reader of durations such as "1h30m", "-2.5h" and "300ms".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/error.h"

// Thread-safety: stateless functions and plain values; safe from any thread.
namespace ovpolicy::stdlib::time {

/// A failure of `ParseDuration`: the message, which quotes the text, and the same words without
/// any quoted part (for a text that must not be shown).
struct DurationError {
  std::string Message;
  std::string Words;
};

/// Reads an optional sign and a sequence of decimal numbers, each with an optional fraction
/// and a unit of ns, us (also µs or μs), ms, s, m or h, as signed 64-bit nanoseconds (fractions
/// of a nanosecond are dropped). Fails with `invalid duration %q` (also for a total beyond the
/// 64-bit range), `missing unit in duration %q` or `unknown unit %q in duration %q`.
errors::Result<std::int64_t, DurationError> ParseDuration(std::string_view text);

}  // namespace ovpolicy::stdlib::time
