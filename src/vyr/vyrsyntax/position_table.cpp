#include "vyr/vyrsyntax/position_table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// The number of line feeds in `text`. Counting runs of 255 bytes into one byte each lets the
// compiler compare many bytes per instruction.
std::size_t CountLineFeeds(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 255 <= n; i += 255) {
    unsigned char run = 0;
    for (std::size_t j = 0; j < 255; ++j) run += p[i + j] == '\n';
    count += run;
  }
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

}  // namespace

PositionTable::PositionTable(std::string_view text, vyr::FileName filename, vyr::Pos start) {
  Index(text, filename, start);
}

void PositionTable::Index(std::string_view text, vyr::FileName filename, vyr::Pos start) {
  filename_ = filename;
  start_ = start;
  length_ = static_cast<std::uint32_t>(text.size());
  cachedLine_ = std::numeric_limits<std::int32_t>::min();
  cachedStart_ = cachedNext_ = 0;
  side_.clear();
  hint_.store(0, std::memory_order_relaxed);
  lineStarts_.clear();
  // Lines end where the scanner ends them: after each line feed (a carriage return before one
  // belongs to the line it ends).
  lineStarts_.reserve(CountLineFeeds(text) + 2);
  lineStarts_.push_back(1 - start.Column);
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* p = begin; p < end;) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (nl == nullptr) break;
    p = static_cast<const char*>(nl) + 1;
    lineStarts_.push_back(static_cast<std::int32_t>(p - begin));
  }
  lines_ = static_cast<std::uint32_t>(lineStarts_.size());
  lineStarts_.push_back(static_cast<std::int32_t>(length_ + 1));
}

NodeRange PositionTable::PackSpanSlow(std::int32_t line, std::int32_t column, std::int64_t offset,
                                      std::int32_t endLine, std::int32_t endColumn,
                                      std::int64_t endOffset) {
  return PackInFile(vyr::Pos(line, column, offset), vyr::Pos(endLine, endColumn, endOffset));
}

NodeRange PositionTable::PackWhole(const vyr::Range& r) {
  if (r == vyr::Range{}) return NodeRange();
  side_.push_back(r);
  return NodeRange(NodeRange::kSpecial, static_cast<std::uint32_t>(side_.size() - 1));
}

NodeRange PositionTable::BetweenSlow(NodeRange start, NodeRange end) {
  return Pack(vyr::RangeBetween(Unpack(start), Unpack(end)));
}

NodeRange PositionTable::EndPointSlow(NodeRange r) {
  const vyr::Range whole = Unpack(r);
  return Pack(vyr::Range{whole.Filename, whole.End, whole.End});
}

std::size_t PositionTable::LineIn(std::uint32_t offset, std::size_t from, std::size_t count) const {
  // The last of the `count` lines from `from` that starts at or before `offset`: a binary
  // search without branches on the comparisons, over lines whose first one starts at or
  // before it.
  const std::int32_t* base = lineStarts_.data() + from;
  const std::int64_t at = offset;
  for (std::size_t n = count; n > 1;) {
    const std::size_t half = n / 2;
    base = base[half] <= at ? base + half : base;
    n -= half;
  }
  return static_cast<std::size_t>(base - lineStarts_.data());
}

std::size_t PositionTable::LineFrom(std::size_t from, std::uint32_t offset) const {
  const std::int64_t at = offset;
  if (lineStarts_[from + 1] > at) return from;
  // Lines from from + 1 on, which starts at or before `offset`, in steps that double until one
  // starts after it (the entry after the last line is past every offset).
  std::size_t lo = from + 1;
  std::size_t step = 1;
  while (lo + step < lines_ && lineStarts_[lo + step] <= at) {
    lo += step;
    step *= 2;
  }
  return LineIn(offset, lo, std::min(step, lines_ - lo));
}

std::size_t PositionTable::LineOf(std::uint32_t offset) const {
  // Ranges are mostly asked for in source order: the line of the last one, or one a little
  // after it, holds this one.
  const std::size_t hint = hint_.load(std::memory_order_relaxed);
  if (hint < lines_ && lineStarts_[hint] <= std::int64_t{offset}) {
    const std::size_t line = LineFrom(hint, offset);
    if (line != hint) hint_.store(line, std::memory_order_relaxed);
    return line;
  }
  const std::size_t line = LineIn(offset, 0, lines_);
  hint_.store(line, std::memory_order_relaxed);
  return line;
}

vyr::Range PositionTable::Unpack(NodeRange r) const {
  if (r.start_ == NodeRange::kSpecial) {
    if (r.end_ == NodeRange::kZero) return vyr::Range{};
    return side_[r.end_];
  }
  // The first line's entry is zero or less, so every offset has a line. An end is looked for
  // from its start's line (most ranges end on it) and leaves the lookup hint at that line,
  // where the next range, often one inside this one, starts.
  const std::size_t line = LineOf(r.start_);
  const std::size_t endLine =
      r.end_ < r.start_ ? LineIn(r.end_, 0, lines_) : LineFrom(line, r.end_);
  return vyr::Range{filename_, PosOn(line, r.start_), PosOn(endLine, r.end_)};
}

vyr::Range PositionTable::StartPoint(NodeRange r) const {
  if (r.start_ == NodeRange::kSpecial) {
    const vyr::Range whole = Unpack(r);
    return vyr::Range{whole.Filename, whole.Start, whole.Start};
  }
  const vyr::Pos start = PosOn(LineOf(r.start_), r.start_);
  return vyr::Range{filename_, start, start};
}

std::pair<vyr::Range, vyr::Range> PositionTable::UnpackSharingStart(NodeRange first,
                                                                    NodeRange second) const {
  if (first.start_ == NodeRange::kSpecial || second.start_ != first.start_) {
    return {Unpack(first), Unpack(second)};
  }
  // As two calls of `Unpack`: each end is looked for from the shared start's line, and the
  // lookup hint is left at that line.
  const std::size_t line = LineOf(first.start_);
  const vyr::Pos start = PosOn(line, first.start_);
  auto end = [this, line](NodeRange r) {
    return PosOn(r.end_ < r.start_ ? LineIn(r.end_, 0, lines_) : LineFrom(line, r.end_), r.end_);
  };
  return {vyr::Range{filename_, start, end(first)}, vyr::Range{filename_, start, end(second)}};
}

}  // namespace ovpolicy::vyr::vyrsyntax
