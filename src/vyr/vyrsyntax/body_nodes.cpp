/*
 * Expands the packed spans of native nodes into full ranges, builds syntax-neutral records from
 * them, and describes the top-level block around an offset. The records carry their own ranges but
 * point at the tree's existing expression and body nodes. Offset lookups go through the index
 * built over the navigation's root body.
 */
#include "vyr/vyrsyntax/body_nodes.h"

#include <tuple>

#include "errors/fatal.h"
#include "unicode/quote.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

vyr::Range UnknownRange() { return vyr::Range{"<unknown>", {}, {}}; }

}  // namespace

void Attribute::FailEqualsSpan() { errors::Fatal("an equals sign's range longer than one byte"); }

std::shared_ptr<const vyr::Attribute> Attribute::AsVYRAttribute() const {
  auto a = std::make_shared<vyr::Attribute>();
  a->Name = Name;
  a->Expr = OwningCopy(Expr);
  // The name starts the attribute: its start is unpacked once for both ranges.
  if (const NodeArena* arena = Arena()) {
    // Without an arena there is no position table to unpack from, so both ranges keep their
    // defaults.
    std::tie(a->Range, a->NameRange) = arena->Positions().UnpackSharingStart(SrcSpan, NameSpan);
  }
  return a;
}

vyr::Range Block::DefRange() const {
  if (LabelSpans.empty()) return TypeRange();
  return RangeBetween(TypeRange(), Expand(LabelSpans.back()));
}

void Block::WalkChildNodes(const InternalWalkFunc& fn) const { fn(*Body); }

std::shared_ptr<const vyr::Block> Block::AsVYRBlock() const {
  auto b = std::make_shared<vyr::Block>();
  b->Type = Type;
  b->Labels.assign(Labels.begin(), Labels.end());
  b->Body = OwningCopy(Body);
  // The definition range starts with the type's, which is unpacked once for both.
  b->TypeRange = TypeRange();
  b->LabelRanges.reserve(LabelSpans.size());
  for (const NodeRange span : LabelSpans) b->LabelRanges.push_back(Expand(span));
  // Matches `DefRange()`: for `two "l" "m" {` it runs from `two` through `"m"`, leaving out the
  // brace.
  b->DefRange =
      b->LabelRanges.empty() ? b->TypeRange : RangeBetween(b->TypeRange, b->LabelRanges.back());
  return b;
}

vyr::Range Attributes::Range() const {
  if (Items.empty()) return UnknownRange();
  // Items iterate in name order, so with `b = 1` written above `a = 2` this is the range of `a`.
  return Items.begin()->second->SrcRange();
}

vyr::Range Blocks::Range() const {
  if (Items.empty()) return UnknownRange();
  return Items.front()->Range();
}

vyr::Range Body::MissingItemRange() const {
  const Body& items = Items();
  // `Items()` has already led from a rest to the parsed body it reads, so `Rest` set here means a
  // rest with its own lists, whose range was stored whole.
  if (items.Rest != nullptr) {
    const vyr::Range& r = items.Rest->SrcRange;
    return vyr::Range{r.Filename, r.Start, r.Start};
  }
  const NodeArena* arena = items.Arena();
  return arena != nullptr ? arena->Positions().StartPoint(items.SrcSpan) : vyr::Range{};
}

const Block* Navigation::BlockAt(std::int64_t offset) const { return index_.At(offset); }

std::string Navigation::ContextString(std::int64_t offset) const {
  const Block* b = BlockAt(offset);
  if (b == nullptr) return {};
  std::string out(b->Type);
  for (const auto& label : b->Labels) {
    // Labels hold decoded text, so the quotes are put back: an offset inside `first "x" {}` gives
    // `first "x"`.
    out += ' ';
    out += unicode::Quote(label);
  }
  return out;
}

vyr::Range Navigation::ContextDefRange(std::int64_t offset) const {
  const Block* b = BlockAt(offset);
  if (b == nullptr) return vyr::Range{};
  return b->DefRange();
}

}  // namespace ovpolicy::vyr::vyrsyntax
