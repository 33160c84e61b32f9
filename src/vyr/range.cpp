/*
 * Answers questions about source ranges by byte offset, treating the end as exclusive; lines and
 * columns are only carried along or printed. Partitioning builds on the overlap, which first asks
 * whether the ranges overlap at all. Nothing here changes its operands.
 */
#include "vyr/range.h"

#include <algorithm>

namespace ovpolicy::vyr {

bool Range::ContainsOffset(std::int64_t offset) const {
  return Start.Byte <= offset && offset < End.Byte;
}

bool Range::ContainsPos(const Pos& pos) const { return ContainsOffset(pos.Byte); }

bool Range::Empty() const { return Start.Byte == End.Byte; }

std::optional<Range> Range::Ptr() const { return *this; }

std::string Range::String() const {
  std::string out = Filename.Str();
  out += ':';
  out += std::to_string(Start.Line);
  out += ',';
  out += std::to_string(Start.Column);
  out += '-';
  if (Start.Line == End.Line) {
    out += std::to_string(End.Column);
  } else {
    out += std::to_string(End.Line);
    out += ',';
    out += std::to_string(End.Column);
  }
  return out;
}

bool Range::CanSliceBytes(std::string_view buffer) const {
  const auto len = static_cast<std::int64_t>(buffer.size());
  return 0 <= Start.Byte && Start.Byte <= End.Byte && End.Byte <= len;
}

// Both ends are clamped to the buffer and the end is raised to at least the start, so substr
// cannot throw: bytes 4 to 20 of a 10-byte buffer give 4 to 10, and an inverted range gives an
// empty view.
std::string_view Range::SliceBytes(std::string_view buffer) const {
  const auto len = static_cast<std::int64_t>(buffer.size());
  const std::int64_t start = std::clamp<std::int64_t>(Start.Byte, 0, len);
  const std::int64_t end = std::max(start, std::clamp<std::int64_t>(End.Byte, 0, len));
  return buffer.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool Range::Overlaps(const Range& other) const {
  if (Filename != other.Filename) return false;
  if (Empty() || other.Empty()) return false;
  return ContainsOffset(other.Start.Byte) || ContainsOffset(other.End.Byte) ||
         other.ContainsOffset(Start.Byte) || other.ContainsOffset(End.Byte);
}

Range Range::Overlap(const Range& other) const {
  // Without an overlap the result is empty and sits at this range's start, which PartitionAround
  // detects through Empty().
  if (!Overlaps(other)) return Range{Filename, Start, Start};
  Range out{Filename, Start, End};
  if (other.Start.Byte >= Start.Byte) out.Start = other.Start;
  if (End.Byte >= other.End.Byte) out.End = other.End;
  return out;
}

Range::Partition Range::PartitionAround(const Range& other) const {
  const Range overlap = Overlap(other);
  // All three parts are then empty, so the parts cover this range only when the overlap is not
  // empty. Otherwise 2-9 around 5-12 gives 2-5, 5-9 and 9-9.
  if (overlap.Empty()) return Partition{overlap, overlap, overlap};
  return Partition{Range{Filename, Start, overlap.Start}, overlap,
                   Range{Filename, overlap.End, End}};
}

Range RangeBetween(const Range& start, const Range& end) {
  return Range{start.Filename, start.Start, end.End};
}

Range RangeOver(const Range& a, const Range& b) {
  // An empty range adds nothing, not even its position. Otherwise any gap is covered too: 2-5 and
  // 8-12 give 2-12, under the file name of `a`.
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  Range out{a.Filename, b.Start, b.End};
  if (a.Start.Byte < b.Start.Byte) out.Start = a.Start;
  if (b.End.Byte < a.End.Byte) out.End = a.End;
  return out;
}

}  // namespace ovpolicy::vyr
