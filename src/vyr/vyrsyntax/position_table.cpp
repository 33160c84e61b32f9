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

vyr::Pos PositionTable::PosAt(std::uint32_t offset) const {
  // Unpacking is for diagnostics and the like, so a binary search serves: the last line that
  // starts at or before `offset` (the first line's entry is zero or less).
  const auto after = std::upper_bound(lineStarts_.begin() + 1, lineStarts_.begin() + lines_,
                                      static_cast<std::int64_t>(offset));
  const auto line = static_cast<std::size_t>(after - lineStarts_.begin()) - 1;
  return vyr::Pos(std::int64_t{start_.Line} + static_cast<std::int64_t>(line),
                  std::int64_t{offset} - lineStarts_[line] + 1, std::int64_t{start_.Byte} + offset);
}

vyr::Range PositionTable::Unpack(NodeRange r) const {
  if (r.start_ == NodeRange::kSpecial) {
    if (r.end_ == NodeRange::kZero) return vyr::Range{};
    return side_[r.end_];
  }
  return vyr::Range{filename_, PosAt(r.start_), PosAt(r.end_)};
}

}  // namespace ovpolicy::vyr::vyrsyntax
