// Lookups of blocks, attributes and expressions by source position.
#include <memory>
#include <vector>

#include "vyr/vyrsyntax/body_nodes.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// Descends from `body` through the first block holding the offset at each level; `path`
// receives every block passed, outermost first, when given. Returns the innermost one.
const Block* DescendBlocksAt(const Body& body, std::int64_t offset,
                             std::vector<const Block*>* path) {
  const Block* innermost = nullptr;
  // The descent also ends when the found block has no body, since `current` then becomes null.
  for (const Body* current = &body; current != nullptr;) {
    const Block* found = current->OutermostBlockAt(offset);
    // No block at this level holds the offset, so `innermost` keeps the block of the level above,
    // or null at the top.
    if (found == nullptr) break;
    innermost = found;
    if (path != nullptr) path->push_back(found);
    current = found->Body.Get();
  }
  return innermost;
}

// Looks only at the attributes directly in the innermost block's body, so an offset on none of
// them gives null even when an enclosing body has attributes.
const Attribute* AttributeAt(const Body& body, std::int64_t offset) {
  const Block* block = DescendBlocksAt(body, offset, nullptr);
  // Outside every block, or in a block with no body, the search runs on the body the caller
  // started from.
  const Body& search = block != nullptr && block->Body ? *block->Body : body;
  for (const auto& [name, attr] : search.Items().Attributes.Items) {
    if (attr->ContainsOffset(offset)) return attr.Get();
  }
  return nullptr;
}

}  // namespace

// An offset on no block gives an empty vector, not a null entry.
std::vector<std::shared_ptr<const vyr::Block>> Body::BlocksAtPos(std::int64_t offset) const {
  std::vector<const Block*> path;
  DescendBlocksAt(*this, offset, &path);
  std::vector<std::shared_ptr<const vyr::Block>> out;
  out.reserve(path.size());
  for (const Block* block : path) out.push_back(block->AsVYRBlock());
  return out;
}

std::shared_ptr<const vyr::Block> Body::InnermostBlockAtPos(std::int64_t offset) const {
  const Block* block = DescendBlocksAt(*this, offset, nullptr);
  return block != nullptr ? block->AsVYRBlock() : nullptr;
}

// Checks only this body's own blocks, in stored order; `DescendBlocksAt` calls it once per level
// to go deeper.
const Block* Body::OutermostBlockAt(std::int64_t offset) const {
  for (const auto& block : Items().Blocks.Items) {
    if (block->ContainsOffset(offset)) return block.Get();
  }
  return nullptr;
}

std::shared_ptr<const vyr::Block> Body::OutermostBlockAtPos(std::int64_t offset) const {
  const Block* block = OutermostBlockAt(offset);
  return block != nullptr ? block->AsVYRBlock() : nullptr;
}

std::shared_ptr<const vyr::Attribute> Body::AttributeAtPos(std::int64_t offset) const {
  const Attribute* attr = AttributeAt(*this, offset);
  return attr != nullptr ? attr->AsVYRAttribute() : nullptr;
}

vyr::ExpressionPtr Body::OutermostExprAtPos(std::int64_t offset) const {
  const Attribute* attr = AttributeAt(*this, offset);
  // An attribute can hold the offset while its expression does not: in `x = 1`, an offset on `x`
  // finds the attribute but yields null here.
  if (attr == nullptr || !attr->Expr || !attr->Expr->Range().ContainsOffset(offset)) return nullptr;
  return OwningCopy(attr->Expr);
}

}  // namespace ovpolicy::vyr::vyrsyntax
