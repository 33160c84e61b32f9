// The compact source ranges that parsed trees keep, and the table that gives them back.
#pragma once

// Thread-safety: packing is one thread at a time (the parser's); a finished table is only read
// (its lookup hint is a relaxed atomic) and may be shared between threads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory_resource>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "vyr/filename.h"
#include "vyr/pos.h"
#include "vyr/range.h"

namespace ovpolicy::vyr::vyrsyntax {

/// A source range as a parsed tree keeps it: 8 bytes that the tree's `PositionTable` turns
/// back into the range it was made from. The default is the zero range ("no source").
class NodeRange {
 public:
  /// The zero range.
  constexpr NodeRange() = default;
  /// Reports whether this is the zero range.
  constexpr bool IsZero() const { return start_ == kSpecial && end_ == kZero; }

  /// Equal codes of one table stand for equal ranges.
  bool operator==(const NodeRange&) const = default;

  /// The range in one word, for a node that keeps a one-byte range (a token's) beside its
  /// other fields: the start of a one-byte range packed as offsets, or with the top bit set
  /// the entry of a range kept whole (all ones for the zero range); none for any other range.
  constexpr std::optional<std::uint32_t> OneByteWord() const {
    if (start_ != kSpecial) {
      if (end_ - start_ != 1 || (start_ & kWordWhole) != 0) return std::nullopt;
      return start_;
    }
    // An entry whose word would read as the zero range's has none.
    if (end_ != kZero && end_ >= ~kWordWhole) return std::nullopt;
    return end_ | kWordWhole;
  }
  /// The range that `OneByteWord` gave `word` for.
  static constexpr NodeRange FromOneByteWord(std::uint32_t word) {
    if ((word & kWordWhole) == 0) return NodeRange(word, word + 1);
    return NodeRange(kSpecial, word == kZero ? kZero : word & ~kWordWhole);
  }

 private:
  friend class PositionTable;
  static constexpr std::uint32_t kSpecial = 0xFFFFFFFF;  // `end_` then indexes the side list
  static constexpr std::uint32_t kZero = 0xFFFFFFFF;
  static constexpr std::uint32_t kWordWhole = 0x80000000;  // of `OneByteWord`
  constexpr NodeRange(std::uint32_t start, std::uint32_t end) : start_(start), end_(end) {}
  std::uint32_t start_ = kSpecial;
  std::uint32_t end_ = kZero;
};

/// The byte offsets where a range starts and ends.
struct ByteOffsets {
  std::int64_t Start = 0;
  std::int64_t End = 0;
};

/// The positions of one scanned source: where each line starts. A range of that source whose
/// columns count one per byte from its line's start (any range on ASCII lines) packs into two
/// byte offsets; any other range is kept whole in a side list. Either way `Unpack` gives back
/// exactly the range that was packed.
class PositionTable {
 public:
  /// A table for no source: every range packed goes to the side list.
  PositionTable() = default;
  /// The same, whose line index will take its memory from `mem` (which must outlive it).
  explicit PositionTable(std::pmr::memory_resource* mem) : lineStarts_(mem) {}
  /// A table for `text` of file `filename`, whose first byte is at `start`.
  PositionTable(std::string_view text, vyr::FileName filename, vyr::Pos start);

  /// Makes this a fresh table for `text` of file `filename`, whose first byte is at `start`;
  /// the line index keeps the memory the table was made with.
  void Index(std::string_view text, vyr::FileName filename, vyr::Pos start);

  /// The compact form of `r` (parse thread only).
  NodeRange Pack(const vyr::Range& r) {
    return r.Filename == filename_ ? PackInFile(r.Start, r.End) : PackWhole(r);
  }
  /// `Pack` of the range of this table's file from (`line`, `column`, byte `offset`) to
  /// (`endLine`, `endColumn`, `endOffset`): a token's, packed without building its positions.
  /// A range on one line (most tokens) is checked against its line's bounds, which are kept
  /// for the next token.
  NodeRange PackSpan(std::int32_t line, std::int32_t column, std::int64_t offset,
                     std::int32_t endLine, std::int32_t endColumn, std::int64_t endOffset) {
    const std::int64_t from = offset - start_.Byte;
    const std::int64_t to = endOffset - start_.Byte;
    // Tokens come in order, most on the line of the one before: its bounds are kept.
    if (line != cachedLine_) {
      const auto l = static_cast<std::uint32_t>(std::int64_t{line} - start_.Line);
      if (l >= lines_) return PackSpanSlow(line, column, offset, endLine, endColumn, endOffset);
      cachedLine_ = line;
      cachedStart_ = lineStarts_[l];
      cachedNext_ = lineStarts_[l + 1];
    }
    if (endLine == line && from >= cachedStart_ && from <= to && to < cachedNext_ &&
        to <= std::int64_t{length_} && column == from - cachedStart_ + 1 &&
        endColumn - column == to - from) {
      return NodeRange(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to));
    }
    return PackSpanSlow(line, column, offset, endLine, endColumn, endOffset);
  }
  /// The range from the start of `start` to the end of `end` (as `vyr::RangeBetween`).
  NodeRange Between(NodeRange start, NodeRange end) {
    if (start.start_ != NodeRange::kSpecial && end.start_ != NodeRange::kSpecial) {
      return NodeRange(start.start_, end.end_);
    }
    return BetweenSlow(start, end);
  }
  /// The zero-length range at the end of `r` (as `Pack` of that point of `Unpack(r)`).
  NodeRange EndPoint(NodeRange r) {
    if (r.start_ != NodeRange::kSpecial) return NodeRange(r.end_, r.end_);
    return EndPointSlow(r);
  }
  /// Reports whether `start` and `end` are both packed as offsets, with `end` ending at or
  /// after the start of `start` (what `Between` of the two then covers without unpacking).
  bool Ordered(NodeRange start, NodeRange end) const {
    return !filename_.empty() && start.start_ != NodeRange::kSpecial &&
           end.start_ != NodeRange::kSpecial && end.end_ >= start.start_;
  }
  /// The range that `r` was packed from.
  vyr::Range Unpack(NodeRange r) const;
  /// `Unpack` for a caller whose ranges mostly lie on the line of the last lookup (the steps of
  /// one traversal): such a range is read off that line without a call.
  vyr::Range UnpackNearHint(NodeRange r) const {
    if (r.start_ != NodeRange::kSpecial && r.end_ >= r.start_) {
      const std::size_t hint = hint_.load(std::memory_order_relaxed);
      if (hint < lines_ && lineStarts_[hint] <= std::int64_t{r.start_} &&
          lineStarts_[hint + 1] > std::int64_t{r.end_}) {
        return vyr::Range{filename_, PosOn(hint, r.start_), PosOn(hint, r.end_)};
      }
    }
    return Unpack(r);
  }
  /// The zero-length range at the start of `Unpack(r)`, without looking up its end's line.
  vyr::Range StartPoint(NodeRange r) const;
  /// `Unpack` of `first` and of `second`: when both start at one offset (an attribute's range
  /// and its name's), that start's line is looked up once for the two.
  std::pair<vyr::Range, vyr::Range> UnpackSharingStart(NodeRange first, NodeRange second) const;
  /// The byte offsets of the range that `r` was packed from, without working out its lines
  /// and columns (what lookups by offset need).
  ByteOffsets Offsets(NodeRange r) const {
    if (r.start_ != NodeRange::kSpecial) {
      return {std::int64_t{start_.Byte} + r.start_, std::int64_t{start_.Byte} + r.end_};
    }
    if (r.end_ == NodeRange::kZero) return {};
    return {side_[r.end_].Start.Byte, side_[r.end_].End.Byte};
  }

  /// The number of ranges kept whole so far.
  std::size_t SideRanges() const { return side_.size(); }

 private:
  // The offset from the table's start of `p`, when the line table reproduces it, else
  // kIrregular (whose top bit no offset of a source has).
  static constexpr std::uint32_t kIrregular = 0xFFFFFFFF;
  std::uint32_t RegularOffset(const vyr::Pos& p) const {
    const auto offset = static_cast<std::uint32_t>(std::int64_t{p.Byte} - start_.Byte);
    const auto line = static_cast<std::uint32_t>(std::int64_t{p.Line} - start_.Line);
    // Negative differences wrap to large values and fail these checks as well.
    if (line >= lines_ || offset > length_) return kIrregular;
    const std::int64_t lineStart = lineStarts_[line];
    const std::int64_t at = offset;
    if (at < lineStart || at >= lineStarts_[line + 1] || p.Column != at - lineStart + 1) {
      return kIrregular;
    }
    return offset;
  }
  // `Pack` of the range of this table's file from `start` to `end`.
  NodeRange PackInFile(const vyr::Pos& start, const vyr::Pos& end) {
    const std::uint32_t s = RegularOffset(start);
    const std::uint32_t e = RegularOffset(end);
    if ((s | e) != kIrregular) return NodeRange(s, e);
    return PackWhole(vyr::Range{filename_, start, end});
  }
  // Between when either end is kept whole.
  NodeRange BetweenSlow(NodeRange start, NodeRange end);
  // EndPoint of a range kept whole.
  NodeRange EndPointSlow(NodeRange r);
  // PackSpan for a range over several lines or not packed as offsets; out of line, so that
  // the common case stays small.
  NodeRange PackSpanSlow(std::int32_t line, std::int32_t column, std::int64_t offset,
                         std::int32_t endLine, std::int32_t endColumn, std::int64_t endOffset);
  // `r` kept whole in the side list, or the zero range.
  NodeRange PackWhole(const vyr::Range& r);
  // The line (an index of lineStarts_) that holds `offset` bytes from the table's start,
  // searched for among the `count` lines from line `from`, which starts at or before it.
  std::size_t LineIn(std::uint32_t offset, std::size_t from, std::size_t count) const;
  // The line that holds `offset`, looked for from line `from` on, which starts at or before it.
  std::size_t LineFrom(std::size_t from, std::uint32_t offset) const;
  // The line that holds `offset`, looked for from the line of the last lookup on.
  std::size_t LineOf(std::uint32_t offset) const;
  // The position at `offset` bytes from the table's start, on `line`.
  vyr::Pos PosOn(std::size_t line, std::uint32_t offset) const {
    return vyr::Pos(std::int64_t{start_.Line} + static_cast<std::int64_t>(line),
                    std::int64_t{offset} - lineStarts_[line] + 1,
                    std::int64_t{start_.Byte} + offset);
  }

  vyr::FileName filename_;
  vyr::Pos start_;
  std::uint32_t length_ = 0;
  std::uint32_t lines_ = 0;
  // Where each line starts, as an offset from the start, and after the last one the length
  // plus one. The first line's entry is where it would start with columns counted from 1
  // (zero or less), so that a column is always the offset from its line's entry plus one.
  std::pmr::vector<std::int32_t> lineStarts_;
  // The line PackSpan looked up last (none at first) and its entry and the next one of
  // lineStarts_.
  std::int32_t cachedLine_ = std::numeric_limits<std::int32_t>::min();
  std::int64_t cachedStart_ = 0;
  std::int64_t cachedNext_ = 0;
  std::vector<vyr::Range> side_;
  // The line the last lookup found: where the next one starts looking. Any thread may move it;
  // every value is a line, so a stale one only costs a longer search.
  mutable std::atomic<std::size_t> hint_ = 0;
};

}  // namespace ovpolicy::vyr::vyrsyntax
