// The printf engine of `format` and `formatlist`: verbs read left to right, each writing one
// argument, with the errors in the order they are met.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "value/error.h"
#include "value/typed_value.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::stdlib::format {

/// The longest text one call of `format` or `formatlist` (all its strings together) may write.
inline constexpr std::size_t kMaxResultBytes = std::size_t{16} << 20;

/// Writes `format` with `args` filled in; argument n of the verbs is `args[n - 1]` and stands at
/// call position n (the format is position 0), which the too-many-arguments error names. The
/// arguments must be wholly known and unmarked. A text longer than `budget` bytes fails with
/// "formatted result would be more than 16777216 bytes" as soon as that is certain, before the
/// verb that would pass it is written where its length is known in advance.
value::Expected<std::string, value::CallError> Format(std::string_view format,
                                                      std::span<const value::TypedValue> args,
                                                      std::size_t budget = kMaxResultBytes);

/// The text before the first "%" of `format`: what every result of it starts with.
std::string_view LiteralPrefix(std::string_view format);

}  // namespace ovpolicy::stdlib::format
