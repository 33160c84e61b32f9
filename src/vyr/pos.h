// A point in a source buffer.
#pragma once

// Thread-safety: immutable; safe to share.

#include <cstdint>

namespace ovpolicy::vyr {

/// A point in a source file: line and column counted from 1 (columns in extended grapheme
/// clusters), byte offset counted from 0. Comparisons elsewhere use `Byte` only. The fields are
/// 32 bits wide, so a range is small; the parsers reject sources longer than kMaxSourceBytes.
struct Pos {
  std::int32_t Line = 0;
  std::int32_t Column = 0;
  std::int32_t Byte = 0;

  /// The zero position.
  constexpr Pos() = default;
  /// The position at `line`, `column` and `byte`, which must fit the fields (the parsers
  /// reject longer sources before they make positions).
  constexpr Pos(std::int64_t line, std::int64_t column, std::int64_t byte)
      : Line(static_cast<std::int32_t>(line)),
        Column(static_cast<std::int32_t>(column)),
        Byte(static_cast<std::int32_t>(byte)) {}

  /// Field-wise equality.
  bool operator==(const Pos&) const = default;
};

/// The position at the start of a file: line 1, column 1, byte 0.
inline constexpr Pos kInitialPos{1, 1, 0};

/// The longest source whose positions fit the fields of `Pos` (counting from its start offset).
inline constexpr std::int64_t kMaxSourceBytes = 0x7FFFFFFF;

}  // namespace ovpolicy::vyr
