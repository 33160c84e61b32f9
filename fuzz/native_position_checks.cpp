/*
 * Cross-checks what a parsed native body answers for one byte offset, so that two queries which
 * disagree fail an expectation. The block queries are compared first, then the path is walked down
 * the native tree from the root. That walk leaves `parent` at the innermost body, which the
 * attribute check needs, so it has to come earlier. The context is held against the outermost
 * block, and the expression against the attribute.
 */
#include "native_position_checks.h"

#include <memory>
#include <string>
#include <vector>

#include "check.h"

namespace ovpolicy::fuzz {

namespace {

namespace vs = vyr::vyrsyntax;

// The block of `body` whose own body is `inner`, or null.
const vs::Block* BlockWithBody(const vs::Body& body, const vyr::Body* inner) {
  // Bodies are matched by address, not by type or labels, so two sibling blocks with the same
  // header are still told apart.
  for (const auto& block : body.Blocks.Items) {
    if (block->Body.Get() == inner) return block.Get();
  }
  return nullptr;
}

}  // namespace

void ExpectPositionQueries(const vs::Body& root, const vs::Navigation& nav, std::int64_t offset,
                           bool clean, const SourceText& text) {
  const std::vector<std::shared_ptr<const vyr::Block>> path = root.BlocksAtPos(offset);
  const std::shared_ptr<const vyr::Block> inner = root.InnermostBlockAtPos(offset);
  const std::shared_ptr<const vyr::Block> outer = root.OutermostBlockAtPos(offset);
  // The dereferences of `outer` and `inner` below rest on this: a non-empty path means neither is
  // null.
  Expect(path.empty() == (inner == nullptr) && path.empty() == (outer == nullptr),
         "the block queries agree on whether a block holds an offset");
  if (!path.empty()) {
    Expect(path.front()->Body == outer->Body, "the first block around an offset is the outermost");
    Expect(path.back()->Body == inner->Body, "the last block around an offset is the innermost");
    Expect(root.OutermostBlockAt(offset) != nullptr &&
               root.OutermostBlockAt(offset)->Body.Get() == outer->Body.get(),
           "both outermost-block queries give one block");
  }
  // With an empty path the loop does not run and `parent` stays the root, so an attribute outside
  // every block is looked up among the root's own.
  const vs::Body* parent = &root;
  for (const auto& block : path) {
    const vs::Block* native = BlockWithBody(*parent, block->Body.get());
    Expect(native != nullptr, "each block around an offset is a block of the one before");
    Expect(native->Range().ContainsOffset(offset), "a block around an offset holds it");
    text.ExpectRange(native->Range());
    Expect(block->TypeRange == native->TypeRange() && block->DefRange == native->DefRange(),
           "a block's neutral view has its ranges");
    parent = native->Body.Get();
  }

  const std::string context = nav.ContextString(offset);
  const vyr::Range defRange = nav.ContextDefRange(offset);
  if (outer == nullptr) {
    Expect(context.empty() && defRange == vyr::Range{}, "no context outside every block");
  } else {
    Expect(context.compare(0, outer->Type.size(), outer->Type) == 0,
           "the context starts with the outermost block's type");
    // The prefix test alone would let a longer word through: for type "rule", the context "rules"
    // matches four characters, but index 4 holds 's', not a space.
    Expect(context.size() == outer->Type.size() || context[outer->Type.size()] == ' ',
           "the context's labels follow the type");
    Expect(defRange == outer->DefRange, "the context's range is the outermost block's header");
  }

  const std::shared_ptr<const vyr::Attribute> attr = root.AttributeAtPos(offset);
  if (attr != nullptr) {
    Expect(attr->Range.ContainsOffset(offset), "the attribute at an offset holds it");
    // The lookup is by name in one body only, and the equal range rules out a same-named attribute
    // from another block.
    auto it = parent->Attributes.Items.find(attr->Name);
    Expect(it != parent->Attributes.Items.end() && it->second->SrcRange() == attr->Range,
           "the attribute at an offset belongs to the innermost block around it");
  }
  const vyr::ExpressionPtr expr = root.OutermostExprAtPos(offset);
  if (expr != nullptr) {
    Expect(attr != nullptr, "an expression at an offset is an attribute's");
    Expect(expr->Range().ContainsOffset(offset), "the expression at an offset holds it");
    if (clean)
      text.ExpectWithin(expr->Range(), attr->Range,
                        "an attribute's expression lies in the attribute");
  }
}

}  // namespace ovpolicy::fuzz
