/*
 * Packs the steps of a traversal into one block: fixed-size slots, then one kind byte per step,
 * then the bytes of names too long to sit in a slot. The block comes from a node arena or, through
 * OnHeap, from the heap, and owned_ tells Release whether it must free it. Step, Unpack and
 * UnpackInto turn the slots back into ordinary traversers, with ranges expanded through the node
 * that owns the pack. Only index keys and splat steps need destroying, which Release does for heap
 * packs and a callback registered with the arena does for the others.
 */
#include "vyr/vyrsyntax/step_pack.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "errors/fatal.h"
#include "vyr/step_name.h"
#include "vyr/vyrsyntax/node.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// These types are built by placement new in a slot's raw payload, so one that outgrows these
// limits must stop the build.
static_assert(sizeof(vyr::StepName) <= 16 && alignof(vyr::StepName) <= 8);
static_assert(sizeof(value::TypedValue) <= 16 && alignof(value::TypedValue) <= 8);
static_assert(sizeof(vyr::SplatSteps) <= 16 && alignof(vyr::SplatSteps) <= 8);

// The name of a root or attribute step, else null.
const vyr::StepName* NameOf(const vyr::Traverser& step) {
  if (const auto* root = step.AsRoot()) return &root->Name;
  if (const auto* attr = step.AsAttr()) return &attr->Name;
  return nullptr;
}

// Builds a copy of `from` at `payload`, or takes its contents when `move` is set (the steps'
// owner gives them up).
template <class T>
void PlaceInto(void* payload, const T& from, bool move) {
  // Casting away const is valid only because move is set solely by the arena constructor, whose
  // steps are mutable; OnHeap reads a const traversal and passes false.
  if (move) {
    ::new (payload) T(std::move(const_cast<T&>(from)));
  } else {
    ::new (payload) T(from);
  }
}

}  // namespace

// Must count exactly what Fill writes, with the same test for long names. Three steps, one of them
// with a long name of 40 bytes, need three slots, 3 kind bytes and 40 name bytes; a name of
// exactly kInline bytes adds nothing.
std::size_t StepPack::BlockBytes(std::span<const vyr::Traverser> steps) {
  std::size_t bytes = steps.size() * (sizeof(Slot) + 1);
  for (const vyr::Traverser& step : steps) {
    const vyr::StepName* name = NameOf(step);
    if (name != nullptr && name->size() > vyr::StepName::kInline) bytes += name->size();
  }
  return bytes;
}

// Lays the steps out in a block of at least BlockBytes for those same steps. The callable at(i)
// gives a pointer to step i and its span. Ownership is left to the caller.
template <class At>
void StepPack::Fill(unsigned char* block, std::size_t n, At at, bool move) {
  // A source of at most 2 GiB cannot hold more steps than this.
  if (n > std::numeric_limits<std::uint32_t>::max()) errors::Fatal("a traversal too long");
  slots_ = reinterpret_cast<Slot*>(block);
  size_ = static_cast<std::uint32_t>(n);
  // Slots come first because they need alignment; kind bytes and characters can follow without
  // padding.
  auto* kinds = reinterpret_cast<std::uint8_t*>(slots_ + n);
  char* names = reinterpret_cast<char*>(kinds + n);
  for (std::size_t i = 0; i < n; ++i) {
    auto [step, span] = at(i);
    Slot* slot = ::new (static_cast<void*>(slots_ + i)) Slot;
    slot->Span = span;
    void* payload = slot->Payload;
    if (const vyr::StepName* name = NameOf(*step)) {
      const std::uint8_t kind =
          static_cast<std::uint8_t>(step->AsRoot() != nullptr ? StepKind::Root : StepKind::Attr);
      if (name->size() > vyr::StepName::kInline) {
        // Long names are packed back to back without terminators, so the stored length is what
        // ends them. The pointer leads into this same block and stays valid when a pack is moved,
        // since the block itself stays put.
        std::memcpy(names, name->data(), name->size());
        ::new (payload) LongName{names, name->size()};
        names += name->size();
        kinds[i] = kind | kLongName;
      } else {
        // A short name keeps its bytes in place and holds nothing to release.
        ::new (payload) vyr::StepName(*name);
        kinds[i] = kind;
      }
    } else if (const auto* index = step->AsIndex()) {
      PlaceInto(payload, index->Key, move);
      kinds[i] = static_cast<std::uint8_t>(StepKind::Index);
    } else {
      // A step that is not a root, an attribute or an index is taken to be a splat.
      PlaceInto(payload, step->AsSplat()->Each, move);
      kinds[i] = static_cast<std::uint8_t>(StepKind::Splat);
    }
  }
}

// Takes the index keys and splat steps out of the caller's traversers, which must not be relied on
// for those values afterwards. Names are copied.
StepPack::StepPack(NodeArena& arena, std::span<vyr::Traverser> steps,
                   std::span<const NodeRange> spans) {
  if (steps.size() != spans.size()) errors::Fatal("a traversal's steps and ranges differ");
  if (steps.empty()) return;
  auto* block =
      static_cast<unsigned char*>(arena.Memory()->allocate(BlockBytes(steps), alignof(Slot)));
  Fill(
      block, steps.size(),
      [&](std::size_t i) {
        return std::pair{&steps[i], spans[i]};
      },
      true);
  // Has to follow Fill, because HoldsValues reads the kind bytes. A pack of names alone needs no
  // callback.
  if (HoldsValues()) arena.AtRelease(&StepPack::ReleaseInArena, slots_, size_);
}

// Builds a pack straight from names, the first as the root and the rest as attributes: a, b, c
// becomes a.b.c. Long names are copied into the block. With no index or splat steps there is
// nothing to register for release.
StepPack StepPack::OfNames(NodeArena& arena, std::span<const NamedStep> steps) {
  StepPack pack;
  if (steps.empty()) return pack;
  if (steps.size() > std::numeric_limits<std::uint32_t>::max()) {
    errors::Fatal("a traversal too long");
  }
  // The same sum as BlockBytes, and the loop below writes the same layout as Fill, so a change to
  // one must be made in the others.
  std::size_t bytes = steps.size() * (sizeof(Slot) + 1);
  for (const NamedStep& step : steps) {
    if (step.Name.size() > vyr::StepName::kInline) bytes += step.Name.size();
  }
  // Among the tree's other lists, apart from its nodes, which walks then find close together.
  auto* block = static_cast<unsigned char*>(arena.Memory()->allocate(bytes, alignof(Slot)));
  pack.slots_ = reinterpret_cast<Slot*>(block);
  pack.size_ = static_cast<std::uint32_t>(steps.size());
  auto* kinds = reinterpret_cast<std::uint8_t*>(pack.slots_ + steps.size());
  char* names = reinterpret_cast<char*>(kinds + steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    Slot* slot = ::new (static_cast<void*>(pack.slots_ + i)) Slot;
    slot->Span = steps[i].Span;
    const std::string_view name = steps[i].Name;
    const auto kind = static_cast<std::uint8_t>(i == 0 ? StepKind::Root : StepKind::Attr);
    if (name.size() > vyr::StepName::kInline) {
      std::memcpy(names, name.data(), name.size());
      ::new (static_cast<void*>(slot->Payload)) LongName{names, name.size()};
      names += name.size();
      kinds[i] = kind | kLongName;
    } else {
      ::new (static_cast<void*>(slot->Payload)) vyr::StepName(name);
      kinds[i] = kind;
    }
  }
  return pack;
}

// Copies a traversal into a block the pack owns, leaving the original intact. The slots get
// default spans, so the source positions of the steps are not kept.
StepPack StepPack::OnHeap(const vyr::Traversal& t) {
  StepPack pack;
  if (t.empty()) return pack;
  std::span<const vyr::Traverser> steps(t.Steps());
  auto* block = static_cast<unsigned char*>(::operator new(BlockBytes(steps)));
  pack.Fill(
      block, steps.size(),
      [&](std::size_t i) {
        return std::pair{&steps[i], NodeRange()};
      },
      false);
  pack.owned_ = true;
  return pack;
}

// The source is left empty and not owning, so its Release does nothing and the block has one
// owner.
StepPack::StepPack(StepPack&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      owned_(std::exchange(other.owned_, false)) {}

StepPack& StepPack::operator=(StepPack&& other) noexcept {
  slots_ = std::exchange(other.slots_, nullptr);
  size_ = std::exchange(other.size_, 0);
  owned_ = std::exchange(other.owned_, false);
  return *this;
}

void StepPack::NoRoot() { errors::Fatal("can't use RootName on a relative traversal"); }

// Step i must be a splat; nothing here checks it. The launder is needed because the object was
// built inside raw payload bytes.
const vyr::Traversal& StepPack::Each(std::size_t i) const noexcept {
  return std::launder(reinterpret_cast<const vyr::SplatSteps*>(slots_[i].Payload))->Get();
}

// Rebuilds one step as a value that does not depend on the block. The kind must be masked before
// comparing, since the long-name flag shares its byte.
vyr::Traverser StepPack::Step(std::size_t i, const vyr::Range& range) const {
  const void* payload = slots_[i].Payload;
  const std::uint8_t kind = Kinds()[i];
  if ((kind & kKindMask) == static_cast<std::uint8_t>(StepKind::Root) ||
      (kind & kKindMask) == static_cast<std::uint8_t>(StepKind::Attr)) {
    // A name kept in place is copied as it is; a long one gets a block of its own.
    vyr::StepName name = (kind & kLongName) != 0
                             ? vyr::StepName(Name(i))
                             : *std::launder(static_cast<const vyr::StepName*>(payload));
    if ((kind & kKindMask) == static_cast<std::uint8_t>(StepKind::Root)) {
      return vyr::TraverseRoot{std::move(name), range};
    }
    return vyr::TraverseAttr{std::move(name), range};
  }
  if (Kind(i) == StepKind::Index) return vyr::TraverseIndex{Key(i), range};
  return vyr::TraverseSplat{vyr::Traversal(Each(i)), range};
}

vyr::Traverser StepPack::Step(std::size_t i, const Node& owner) const {
  return Step(i, owner.Expand(slots_[i].Span));
}

vyr::Traversal StepPack::Unpack(const Node& owner) const {
  vyr::Traversal t;
  UnpackInto(owner, t);
  return t;
}

// Appends to what out already holds rather than replacing it.
void StepPack::UnpackInto(const Node& owner, vyr::Traversal& out) const {
  vyr::Traversal::StepList& steps = out.MutableSteps();
  steps.reserve(steps.size() + size_);
  // The ranges are unpacked by the owner's table, found once; each step is built in place.
  const NodeArena* arena = owner.Arena();
  // An owner without an arena has no position table, and its steps then get empty ranges.
  const PositionTable* table = arena != nullptr ? &arena->Positions() : nullptr;
  const std::uint8_t* kinds = Kinds();
  for (std::size_t i = 0; i < size_; ++i) {
    const vyr::Range range =
        table != nullptr ? table->UnpackNearHint(slots_[i].Span) : vyr::Range{};
    const std::uint8_t kind = kinds[i];
    // Compared without the mask on purpose: a long name has its flag set, matches neither test and
    // falls through to Step, which copies its characters. Reading its payload as a StepName here
    // would misread a LongName.
    if (kind == static_cast<std::uint8_t>(StepKind::Root)) {
      steps.emplace_back(vyr::TraverseRoot{*std::launder(static_cast<const vyr::StepName*>(
                                               static_cast<const void*>(slots_[i].Payload))),
                                           range});
    } else if (kind == static_cast<std::uint8_t>(StepKind::Attr)) {
      steps.emplace_back(vyr::TraverseAttr{*std::launder(static_cast<const vyr::StepName*>(
                                               static_cast<const void*>(slots_[i].Payload))),
                                           range});
    } else {
      steps.push_back(Step(i, range));
    }
  }
}

// Spans from the start of the first step to the end of the last; a pack without steps gives an
// empty range.
vyr::Range StepPack::SourceRange(const Node& owner) const {
  if (size_ == 0) return vyr::Range{};
  return vyr::RangeBetween(owner.Expand(slots_[0].Span), owner.Expand(slots_[size_ - 1].Span));
}

bool StepPack::HoldsValues() const noexcept {
  const std::uint8_t* kinds = Kinds();
  for (std::size_t i = 0; i < size_; ++i) {
    const auto kind = static_cast<StepKind>(kinds[i] & kKindMask);
    if (kind == StepKind::Index || kind == StepKind::Splat) return true;
  }
  return false;
}

// Ends the lifetimes of the values but neither frees the block nor clears the kinds, so it must
// run only once per block.
void StepPack::DestroySteps() noexcept {
  const std::uint8_t* kinds = Kinds();
  for (std::size_t i = 0; i < size_; ++i) {
    void* payload = slots_[i].Payload;
    switch (static_cast<StepKind>(kinds[i] & kKindMask)) {
      case StepKind::Index:
        std::launder(static_cast<value::TypedValue*>(payload))->~TypedValue();
        break;
      case StepKind::Splat:
        std::launder(static_cast<vyr::SplatSteps*>(payload))->~SplatSteps();
        break;
      default: break;  // names hold nothing to release
    }
  }
}

// The form the arena can call later, given just the slots and the count. The kind bytes are found
// again from those two. The local pack only borrows the block and is emptied before it goes away.
void StepPack::ReleaseInArena(void* slots, std::size_t n) noexcept {
  StepPack pack;
  pack.slots_ = static_cast<Slot*>(slots);
  pack.size_ = static_cast<std::uint32_t>(n);
  pack.DestroySteps();
  pack.slots_ = nullptr;
  pack.size_ = 0;
}

// Does nothing for arena packs, whose memory belongs to the arena. For heap packs the values are
// destroyed before their storage goes, and the cleared fields make a second call harmless.
void StepPack::Release() noexcept {
  if (!owned_) return;
  DestroySteps();
  ::operator delete(slots_);
  slots_ = nullptr;
  size_ = 0;
  owned_ = false;
}

}  // namespace ovpolicy::vyr::vyrsyntax
