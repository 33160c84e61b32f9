// A point in a source buffer.
#pragma once

// Thread-safety: immutable; safe to share.

#include <cstdint>

namespace ovpolicy::vyr {

/// A point in a source file: line and column counted from 1 (columns in extended grapheme
/// clusters), byte offset counted from 0. Comparisons elsewhere use `Byte` only.
struct Pos {
  std::int64_t Line = 0;
  std::int64_t Column = 0;
  std::int64_t Byte = 0;

  /// Field-wise equality.
  bool operator==(const Pos&) const = default;
};

/// The position at the start of a file: line 1, column 1, byte 0.
inline constexpr Pos kInitialPos{1, 1, 0};

}  // namespace ovpolicy::vyr
