// The verbs of a format string: "%", flags, width, precision, argument index and letter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "value/error.h"

// Thread-safety: a Verb is a plain value; the reading functions are stateless and safe from any
// thread.
namespace ovpolicy::stdlib::format {

/// The largest width or precision a verb may ask for.
inline constexpr std::uint64_t kMaxWidth = 1000000;

/// One verb as written.
struct Verb {
  std::size_t Offset = 0;  // of its "%"
  std::size_t End = 0;     // just past its letter
  bool Minus = false, Plus = false, Space = false, Sharp = false, Zero = false;
  bool HasWidth = false;
  std::uint64_t Width = 0;  // saturates far above kMaxWidth
  bool HasPrecision = false;
  std::uint64_t Precision = 0;
  std::uint64_t Index = 0;  // 0: none
  char Letter = 0;
};

/// Reads the verb whose "%" is at `at` (not "%%"); fails with "unrecognized format character %q
/// at offset %d" or "invalid format string starting at offset %d".
value::Expected<Verb, std::string> ReadVerb(std::string_view format, std::size_t at);

}  // namespace ovpolicy::stdlib::format
