// The body, attribute and block nodes of the native syntax, and the navigation a parsed file
// carries.
#pragma once

// Thread-safety: immutable; safe to share.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vyr/body.h"
#include "vyr/range.h"
#include "vyr/step_name.h"
#include "vyr/vyrsyntax/block_index.h"
#include "vyr/vyrsyntax/name_table.h"
#include "vyr/vyrsyntax/node.h"

namespace ovpolicy::vyr::vyrsyntax {

class Body;

/// One `name = expression` item of a body.
class Attribute final : public Node {
 public:
  static constexpr NodeClass kNodeClass = NodeClass::Attribute;
  Attribute() : Node(kNodeClass) {}
  /// An attribute named `name`.
  explicit Attribute(std::string_view name) : Node(kNodeClass), Name(name) {}
  /// Not copied: a copy outside the tree could not read its packed ranges.
  Attribute(const Attribute&) = delete;
  Attribute& operator=(const Attribute&) = delete;

 private:
  // `EqualsSpan` as `NodeRange::OneByteWord` keeps it; first, beside the node's own bytes.
  std::uint32_t equals_ = *NodeRange().OneByteWord();

 public:
  vyr::StepName Name;
  ExprLink Expr;
  NodeRange SrcSpan;  // from the name to the end of the expression's last token
  /// `SrcSpan` as a full range.
  vyr::Range SrcRange() const { return Expand(SrcSpan); }
  NodeRange NameSpan;
  /// `NameSpan` as a full range.
  vyr::Range NameRange() const { return Expand(NameSpan); }
  /// The range of the equals sign, a one-byte token.
  NodeRange EqualsSpan() const { return NodeRange::FromOneByteWord(equals_); }
  /// Keeps `span` as `EqualsSpan`; it must be the range of one byte (or the zero range).
  void SetEqualsSpan(NodeRange span) {
    const std::optional<std::uint32_t> word = span.OneByteWord();
    if (!word) FailEqualsSpan();
    equals_ = *word;
  }
  /// `EqualsSpan` as a full range.
  vyr::Range EqualsRange() const { return Expand(EqualsSpan()); }

  vyr::Range Range() const { return Expand(SrcSpan); }
  /// `SrcRange().ContainsOffset(offset)`, without unpacking the range.
  bool ContainsOffset(std::int64_t offset) const {
    const ByteOffsets at = Offsets(SrcSpan);
    return at.Start <= offset && offset < at.End;
  }
  /// Visits `Expr`.
  void WalkChildNodes(const InternalWalkFunc& fn) const { fn(*Expr); }
  /// Reports whether destroying the attribute releases anything (a long name's block).
  bool NeedsDestruction() const { return Name.size() > vyr::StepName::kInline; }
  /// The syntax-neutral view of this attribute (a new record on each call).
  std::shared_ptr<const vyr::Attribute> AsVYRAttribute() const;

 private:
  // Aborts: an equals sign's range is one byte.
  [[noreturn]] static void FailEqualsSpan();
};

/// The labels of a block, in its arena: a quoted label holds its decoded text. The block
/// destroys them (a long label's block).
using LabelList = NodeList<vyr::StepName, true>;

/// One block: a type, labels and a nested body.
class Block final : public Node {
 public:
  static constexpr NodeClass kNodeClass = NodeClass::Block;
  /// A block of type `type` with `labels`, whose items it destroys.
  Block(std::string_view type, LabelList labels) : Node(kNodeClass), Type(type), Labels(labels) {}
  /// Not copied: a copy outside the tree could not read its packed ranges.
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { Labels.DestroyItems(); }
  vyr::StepName Type;
  LabelList Labels;
  NodeLink<const vyrsyntax::Body> Body;  // always set by the parser
  NodeRange TypeSpan;
  /// `TypeSpan` as a full range.
  vyr::Range TypeRange() const { return Expand(TypeSpan); }
  NodeList<NodeRange> LabelSpans;  // one per label; a quoted label's includes its quotes
  /// `LabelSpans[i]` as a full range.
  vyr::Range LabelRange(std::size_t i) const { return Expand(LabelSpans[i]); }
  NodeRange OpenBraceSpan;
  /// `OpenBraceSpan` as a full range.
  vyr::Range OpenBraceRange() const { return Expand(OpenBraceSpan); }
  NodeRange CloseBraceSpan;
  /// `CloseBraceSpan` as a full range.
  vyr::Range CloseBraceRange() const { return Expand(CloseBraceSpan); }

  /// From the type to the closing brace.
  vyr::Range Range() const { return RangeBetween(Expand(TypeSpan), Expand(CloseBraceSpan)); }
  /// `Range().ContainsOffset(offset)`, without unpacking the range.
  bool ContainsOffset(std::int64_t offset) const {
    return Offsets(TypeSpan).Start <= offset && offset < Offsets(CloseBraceSpan).End;
  }
  /// From the type to the last label, or the type alone.
  vyr::Range DefRange() const;
  /// Visits `Body`.
  void WalkChildNodes(const InternalWalkFunc& fn) const;
  /// Reports whether destroying the block releases anything (a long type's or label's block).
  bool NeedsDestruction() const {
    if (Type.size() > vyr::StepName::kInline) return true;
    for (const vyr::StepName& label : Labels) {
      if (label.size() > vyr::StepName::kInline) return true;
    }
    return false;
  }
  /// The syntax-neutral view of this block (a new record on each call).
  std::shared_ptr<const vyr::Block> AsVYRBlock() const;
};

/// The attributes of a body, by name.
class Attributes final : public Node {
 public:
  /// The table type, which a parsed body keeps in its arena: read like a map by name.
  using Map = NameTable<Attribute>;

  static constexpr NodeClass kNodeClass = NodeClass::Attributes;
  Attributes() : Node(kNodeClass) {}

  Map Items;

  /// The range of the first attribute, or "<unknown>" with zero positions when empty.
  vyr::Range Range() const;
  /// Visits each attribute, in name order.
  void WalkChildNodes(const InternalWalkFunc& fn) const {
    for (const auto& [name, attr] : Items) fn(*attr);
  }
};

/// The blocks of a body, in source order.
class Blocks final : public Node {
 public:
  static constexpr NodeClass kNodeClass = NodeClass::Blocks;
  Blocks() : Node(kNodeClass) {}

  NodeList<NodeLink<const Block>> Items;

  /// The range of the first block, or "<unknown>" with zero positions when empty.
  vyr::Range Range() const;
  /// Visits each block, in order.
  void WalkChildNodes(const InternalWalkFunc& fn) const {
    for (const auto& b : Items) fn(*b);
  }
};

/// A body of attributes and blocks.
///
/// Schema checks (`Content`, `PartialContent`, `JustAttributes`) build on the hidden sets
/// below, which are empty in a freshly parsed body.
class Body final : public vyr::Body, public Node {
 public:
  static constexpr NodeClass kNodeClass = NodeClass::Body;
  Body() : Node(kNodeClass) {}

  vyrsyntax::Attributes Attributes;
  vyrsyntax::Blocks Blocks;
  /// The attribute and block names that the partial contents before this body took.
  struct HiddenNames {
    std::set<std::string> Attrs;
    std::set<std::string> Blocks;
  };
  /// What the rest of a partial content (a body built outside a parse over another tree's
  /// items) holds beside its ranges.
  struct RestOf {
    /// The names hidden from this body.
    HiddenNames Hidden;
    /// The owner of the tree this body's items point into, or null.
    std::shared_ptr<const void> TreeOwner;
    /// The parsed body whose attributes and blocks this body holds (kept alive by this
    /// pointer), in place of lists of its own; null when it has lists of its own.
    std::shared_ptr<const Body> ItemsOf;
    /// The ranges of the body this is the rest of, kept whole when it has no `ItemsOf` (whose
    /// ranges are the rest's otherwise).
    vyr::Range SrcRange;
    vyr::Range EndRange;
  };
  /// Null in a freshly parsed body (no names hidden, its own items), which so keeps none of it.
  std::shared_ptr<const RestOf> Rest;
  /// The range of a parsed body, packed by its tree's table.
  NodeRange SrcSpan;
  /// The zero-length range at the end of a parsed body, packed the same way.
  NodeRange EndSpan;

  /// The body's source range: `SrcSpan` in a parsed body, the range of the body it is the rest
  /// of in a partial content's rest.
  vyr::Range SrcRange() const {
    const Body& items = Items();
    return items.Rest != nullptr ? items.Rest->SrcRange : items.Expand(items.SrcSpan);
  }
  /// The zero-length range at the end of the body, taken as `SrcRange` is.
  vyr::Range EndRange() const {
    const Body& items = Items();
    return items.Rest != nullptr ? items.Rest->EndRange : items.Expand(items.EndSpan);
  }

  /// The body whose `Attributes` and `Blocks` are this body's items: `Rest->ItemsOf`, else
  /// itself.
  const Body& Items() const {
    return Rest != nullptr && Rest->ItemsOf != nullptr ? *Rest->ItemsOf : *this;
  }

  vyr::Range Range() const { return SrcRange(); }
  /// Reports whether destroying the body releases anything: only the rest of a partial
  /// content holds something (a parsed body's lists go with its arena).
  bool NeedsDestruction() const { return Rest != nullptr; }
  /// `PartialContent`, then "Unsupported argument" and "Unsupported block type" for every
  /// attribute and block that the chain of schemas left (with name suggestions).
  vyr::ContentResult Content(const vyr::BodySchema& schema) const override;
  /// Every attribute not yet hidden; the first block, if any, is "Unexpected %q block".
  vyr::AttributesResult JustAttributes() const override;
  /// A zero-length range at the start of `SrcRange`.
  vyr::Range MissingItemRange() const override;
  /// The attributes and blocks `schema` names, with the missing-argument and label
  /// diagnostics; the rest is a new `Body` sharing the items, whose hidden sets add the found
  /// attributes and every block type of the schema.
  vyr::PartialContentResult PartialContent(const vyr::BodySchema& schema) const override;
  /// Visits the attributes, then the blocks (of `Items()`).
  void WalkChildNodes(const InternalWalkFunc& fn) const {
    fn(Items().Attributes);
    fn(Items().Blocks);
  }
  /// The hidden attribute names (see `RestOf`), empty when there are none.
  const std::set<std::string>& HiddenAttrs() const;
  /// The hidden block types (see `RestOf`), empty when there are none.
  const std::set<std::string>& HiddenBlocks() const;

  /// The blocks whose range holds the byte offset, from the top-level one down to the
  /// innermost; empty when none does.
  std::vector<std::shared_ptr<const vyr::Block>> BlocksAtPos(std::int64_t offset) const;
  /// The innermost block whose range holds the byte offset, or null.
  std::shared_ptr<const vyr::Block> InnermostBlockAtPos(std::int64_t offset) const;
  /// The first top-level block whose range holds the byte offset, or null.
  std::shared_ptr<const vyr::Block> OutermostBlockAtPos(std::int64_t offset) const;
  /// The same block as this body's own node, without a syntax-neutral copy.
  const Block* OutermostBlockAt(std::int64_t offset) const;
  /// An attribute holding the byte offset, of the innermost block around it (of this body
  /// when no block is), or null.
  std::shared_ptr<const vyr::Attribute> AttributeAtPos(std::int64_t offset) const;
  /// The expression of `AttributeAtPos` when the expression's own range holds the offset.
  vyr::ExpressionPtr OutermostExprAtPos(std::int64_t offset) const;
};

/// The navigation a parsed native file carries: the header of the top-level block around an
/// offset. The blocks are indexed once, so each lookup costs a binary search.
class Navigation final : public vyr::FileNavigation {
 public:
  explicit Navigation(std::shared_ptr<const Body> root)
      : root_(std::move(root)), index_(root_.get()) {}

  /// The type and quoted labels of the top-level block whose range holds `offset`, else "".
  std::string ContextString(std::int64_t offset) const override;
  /// The definition range of that block, or the zero range.
  vyr::Range ContextDefRange(std::int64_t offset) const;

 private:
  const Block* BlockAt(std::int64_t offset) const;
  std::shared_ptr<const Body> root_;
  BlockIndex index_;  // over root_'s blocks
};

}  // namespace ovpolicy::vyr::vyrsyntax
