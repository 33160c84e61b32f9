// Half-open spans of source text and their arithmetic.
#pragma once

// Thread-safety: immutable; safe to share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vyr/filename.h"
#include "vyr/pos.h"

namespace ovpolicy::vyr {

/// A span of one file: the bytes from `Start.Byte` up to, not including, `End.Byte`.
/// The zero range (empty file name, all positions 0) stands for "no source".
struct Range {
  FileName Filename;
  Pos Start;
  Pos End;

  /// Field-wise equality.
  bool operator==(const Range&) const = default;

  /// Reports whether start offset <= offset < end offset.
  bool ContainsOffset(std::int64_t offset) const;
  /// Reports whether the range contains the position's byte offset.
  bool ContainsPos(const Pos& pos) const;
  /// Reports whether the start and end offsets are equal.
  bool Empty() const;
  /// Returns a fresh copy of the range, for a diagnostic's `Subject` or `Context`.
  std::optional<Range> Ptr() const;
  /// Returns "file:L,C1-C2" on one line, else "file:L1,C1-L2,C2".
  std::string String() const;
  /// Reports whether 0 <= start offset <= end offset <= buffer length.
  bool CanSliceBytes(std::string_view buffer) const;
  /// Returns the part of `buffer` the range covers after clamping both offsets into the
  /// buffer; a view into `buffer`, never failing.
  std::string_view SliceBytes(std::string_view buffer) const;
  /// Reports whether the ranges share a file and overlap or touch; empty ranges overlap nothing.
  bool Overlaps(const Range& other) const;
  /// Returns the shared part of the two ranges, or the empty range at this range's start.
  Range Overlap(const Range& other) const;
  struct Partition;
  /// Splits this range around `other`: the part before the overlap, the overlap, the part after;
  /// all three are the empty overlap when the ranges do not overlap.
  Partition PartitionAround(const Range& other) const;
};

/// The result of `Range::PartitionAround`.
struct Range::Partition {
  Range Before;
  Range Overlap;
  Range After;
};

/// Returns the range with the file name and start of `start` and the end of `end`.
Range RangeBetween(const Range& start, const Range& end);

/// Returns the smallest range covering both; an empty range yields the other one.
Range RangeOver(const Range& a, const Range& b);

}  // namespace ovpolicy::vyr
