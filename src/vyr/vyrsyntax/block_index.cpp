/*
 * Finds the top-level block holding a byte offset by binary search over ranges recorded at
 * construction, or by the body's own walk when those ranges overlap or run backwards.
 */
#include "vyr/vyrsyntax/block_index.h"

#include <algorithm>

#include "vyr/vyrsyntax/body_nodes.h"

namespace ovpolicy::vyr::vyrsyntax {

BlockIndex::BlockIndex(const Body* body) : body_(body) {
  if (body_ == nullptr) return;
  entries_.reserve(body_->Blocks.Items.size());
  std::int64_t reached = INT64_MIN;
  for (const auto& block : body_->Blocks.Items) {
    const std::int64_t start = block->Offsets(block->TypeSpan).Start;
    const std::int64_t end = block->Offsets(block->CloseBraceSpan).End;
    // Ends are exclusive, so [0, 5) then [5, 9) stays ordered, while [0, 5) then [4, 9) clears the
    // flag for good.
    if (start < reached || end < start) ordered_ = false;
    reached = std::max(reached, end);
    entries_.push_back(Entry{start, end, block.Get()});
  }
}

const Block* BlockIndex::At(std::int64_t offset) const {
  // A null body leaves `ordered_` true and `entries_` empty, so `body_` is not dereferenced here.
  if (!ordered_) return body_->OutermostBlockAt(offset);
  // The last block starting at or before the offset is the only one that can hold it.
  auto it = std::upper_bound(entries_.begin(), entries_.end(), offset,
                             [](std::int64_t off, const Entry& e) { return off < e.Start; });
  if (it == entries_.begin()) return nullptr;
  --it;
  return offset < it->End ? it->Node : nullptr;
}

}  // namespace ovpolicy::vyr::vyrsyntax
