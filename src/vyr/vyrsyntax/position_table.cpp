#include "vyr/vyrsyntax/position_table.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace ovpolicy::vyr::vyrsyntax {

PositionTable::PositionTable(std::string_view text, vyr::FileName filename, vyr::Pos start)
    : filename_(filename), start_(start), length_(static_cast<std::uint32_t>(text.size())) {
  // Lines end where the scanner ends them: after each line feed (a carriage return before one
  // belongs to the line it ends).
  lineStarts_.reserve(text.size() / 32 + 2);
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
  blockLines_.resize((text.size() >> kBlockShift) + 1);
  std::uint32_t line = 0;
  for (std::size_t b = 0; b < blockLines_.size(); ++b) {
    const auto first = static_cast<std::int64_t>(b << kBlockShift);
    while (line + 1 < lines_ && lineStarts_[line + 1] <= first) ++line;
    blockLines_[b] = line;
  }
}

NodeRange PositionTable::PackWhole(const vyr::Range& r) {
  if (r == vyr::Range{}) return NodeRange();
  side_.push_back(r);
  return NodeRange(NodeRange::kSpecial, static_cast<std::uint32_t>(side_.size() - 1));
}

NodeRange PositionTable::Between(NodeRange start, NodeRange end) {
  if (start.start_ != NodeRange::kSpecial && end.start_ != NodeRange::kSpecial) {
    return NodeRange(start.start_, end.end_);
  }
  return Pack(vyr::RangeBetween(Unpack(start), Unpack(end)));
}

vyr::Pos PositionTable::PosAt(std::uint32_t offset) const {
  // Offsets past the end (only the end itself is packed) belong to the last block.
  const std::size_t block = std::min<std::size_t>(offset >> kBlockShift, blockLines_.size() - 1);
  std::size_t line = blockLines_[block];
  while (line + 1 < lines_ && lineStarts_[line + 1] <= static_cast<std::int64_t>(offset)) ++line;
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
