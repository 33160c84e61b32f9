// Source positions of the legacy reader.
#pragma once

#include <cstdint>
#include <string>

// Thread-safety: plain values.
namespace ovpolicy::vyr1::token {

/// A position in the source. Line 0 means no position; columns count code points from 1.
struct Pos {
  std::string Filename;     // empty for every position this reader makes
  std::int64_t Offset = 0;  // byte offset from 0
  std::int64_t Line = 0;    // from 1; 0 when there is no position
  std::int64_t Column = 0;  // from 1, in characters

  /// Reports whether the position is set (its line is above 0).
  bool IsValid() const { return Line > 0; }

  /// Returns "FILE:L:C", "L:C" without a file name, "FILE" without a line, or "-" when
  /// there is neither.
  std::string String() const;

  /// Reports whether `u` lies after this position: a greater offset or a greater line.
  bool Before(const Pos& u) const { return u.Offset > Offset || u.Line > Line; }

  /// Reports whether `u` lies before this position: a smaller offset or a smaller line.
  bool After(const Pos& u) const { return u.Offset < Offset || u.Line < Line; }

  friend bool operator==(const Pos&, const Pos&) = default;
};

}  // namespace ovpolicy::vyr1::token
