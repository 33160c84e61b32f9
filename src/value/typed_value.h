// The value handle: what a file needs to hold, pass and inspect values. The constructors and
// operations are in value/value.h; the details of types and numbers in value/type.h and
// value/number.h.
#pragma once

// Thread-safety: immutable; safe to share.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/fwd.h"
#include "value/marks.h"
#include "value/type_kind.h"

namespace ovpolicy::value {

class ElementRange;
class Number;
class RefinementBuilder;
class ValueRange;

namespace detail {
/// Whether a node's value is known, a null or an unknown.
enum class State : std::uint8_t { Known, Null, Unknown };
/// What every value node starts with: the reference count (starting at 1), the flags the
/// handle answers without a call, and what kind of payload follows. A string node is this base
/// and its bytes; every other node is a `MarkedNode`.
struct NodeBase {
  mutable std::atomic<std::uint32_t> Refs{1};
  detail::State State = detail::State::Known;
  bool ContainsMarks = false;
  bool WhollyKnown = true;
  std::uint8_t Form = 0;  // the payload held: value_node.h's PayloadIndex or kLongString
  std::uint16_t Depth = 1;
  bool Marked = false;     // the top-level marks of a `MarkedNode` are not empty
  std::uint32_t Size = 0;  // a string node's byte count
};
/// A node that may carry top-level marks: every node but a string's.
struct MarkedNode : NodeBase {
  MarkSet Marks;  // top level; empty on content nodes of known, non-null values
};
struct ValueNode;
class ValueAccess;
/// Frees a node whose last handle went away.
void DestroyNode(NodeBase* n) noexcept;
}  // namespace detail

/// A typed, immutable value: known, null of a type, unknown of a type (with optional
/// refinements), or the no-value; any of the first three may carry marks. A 16-byte handle:
/// the no-value and known, unmarked bools and int64 numbers live in the handle itself,
/// everything else in a shared node with an atomic reference count.
class TypedValue {
 public:
  /// The no-value (type Nil; known and null, but not a null of any type).
  TypedValue() noexcept : tag_(kNoValue), int_(0) {}
  /// A copy (one atomic increment for node values, none for inline values).
  TypedValue(const TypedValue& o) noexcept : tag_(o.tag_), int_(o.int_) {
    if (tag_ >= kNode) Retain(node_);
  }
  /// Takes over `o`, which becomes the no-value.
  TypedValue(TypedValue&& o) noexcept : tag_(o.tag_), int_(o.int_) {
    o.tag_ = kNoValue;
    o.int_ = 0;
  }
  /// Copy assignment.
  TypedValue& operator=(const TypedValue& o) noexcept {
    TypedValue tmp(o);
    Swap(tmp);
    return *this;
  }
  /// Move assignment.
  TypedValue& operator=(TypedValue&& o) noexcept {
    TypedValue tmp(std::move(o));
    Swap(tmp);
    return *this;
  }
  ~TypedValue() {
    if (tag_ >= kNode) Release(node_);
  }

  /// The type (through marks); Nil for the no-value.
  const ValueType& Type() const;
  /// `Type().Kind()`, without a call for the bools and whole numbers the handle holds itself.
  TypeKind Kind() const {
    if (tag_ == kBool) return TypeKind::Bool;
    if (tag_ == kInt) return TypeKind::Number;
    return KindSlow();
  }
  /// True for the no-value.
  bool IsNoValue() const { return tag_ == kNoValue; }
  /// True when the handle holds no node, so that dropping it releases nothing: the no-value
  /// and the bools and whole numbers the handle holds itself.
  bool HoldsNothingToRelease() const { return tag_ < kNode; }
  /// False only for unknowns (shallow; the no-value counts as known).
  bool IsKnown() const { return tag_ != kNode || node_->State != detail::State::Unknown; }
  /// True for nulls and the no-value.
  bool IsNull() const {
    return tag_ == kNoValue || (tag_ == kNode && node_->State == detail::State::Null);
  }
  /// True when the value and everything inside it is known.
  bool IsWhollyKnown() const { return tag_ != kNode || node_->WhollyKnown; }
  /// The nesting depth (a leaf is 1).
  std::uint16_t Depth() const { return tag_ == kNode ? node_->Depth : 1; }

  /// True when the top level carries marks.
  bool IsMarked() const { return tag_ == kNode && node_->Marked; }
  /// True when the top level carries `m`.
  bool HasMark(const value::Mark& m) const;
  /// The top-level marks.
  const MarkSet& Marks() const {
    static const MarkSet empty;
    return tag_ == kNode ? static_cast<const detail::MarkedNode*>(node_)->Marks : empty;
  }
  /// True when a mark sits anywhere, at any depth.
  bool ContainsMarked() const { return tag_ == kNode && node_->ContainsMarks; }
  /// True when `m` sits anywhere, at any depth.
  bool ContainsMark(const value::Mark& m) const;
  /// The value with `m` added on the top level (the no-value stays unchanged).
  TypedValue Mark(const value::Mark& m) const;
  /// The value with `marks` added on the top level.
  TypedValue WithMarks(const MarkSet& marks) const;
  /// The value with `other`'s top-level marks added.
  TypedValue WithSameMarks(const TypedValue& other) const;
  /// The value without `m` on the top level.
  TypedValue WithoutMark(const value::Mark& m) const;
  /// The value without its top-level marks, and those marks.
  std::pair<TypedValue, MarkSet> Unmark() const;
  /// The value with no marks at any depth, and the union of the marks removed.
  std::pair<TypedValue, MarkSet> UnmarkDeep() const;

  /// The bytes of a known, non-null, unmarked string (valid while the value lives);
  /// MisuseError otherwise.
  std::string_view AsString() const;
  /// The number of a known, non-null, unmarked number; MisuseError otherwise.
  value::Number AsNumber() const;
  /// True when the handle holds a whole number itself, with no node (a known, unmarked number
  /// that `Int64IfExact` reads without a call); false for every other value.
  bool IsInlineInt() const { return tag_ == kInt; }
  /// True when `o` is this very value: the same bits in the handle, or the same shared node.
  /// Equal values made apart are not the same; use it to find a value already seen.
  bool IsSame(const TypedValue& o) const {
    return tag_ == o.tag_ && (tag_ >= kNode ? node_ == o.node_ : int_ == o.int_);
  }
  /// A hash of the handle, the same for values `IsSame` calls the same: for finding a value
  /// already seen.
  std::size_t SameHash() const {
    const std::uint64_t bits =
        tag_ >= kNode ? reinterpret_cast<std::uintptr_t>(node_) : static_cast<std::uint64_t>(int_);
    return static_cast<std::size_t>((bits ^ (tag_ << 61)) * 0x9E3779B97F4A7C15ULL);
  }
  /// The whole number of a known, non-null, unmarked number that fits 64 bits (as
  /// `AsNumber().Int64IfExact()`); none for every other value, marked numbers included.
  std::optional<std::int64_t> Int64IfExact() const {
    if (tag_ == kInt) return int_;
    return Int64IfExactSlow();
  }
  /// The bool of a known, non-null, unmarked bool; MisuseError otherwise.
  bool AsBool() const;
  /// True exactly for the known, unmarked true.
  bool True() const { return tag_ == kBool && int_ != 0; }
  /// The payload of a known, non-null, unmarked capsule; MisuseError otherwise.
  const void* EncapsulatedValue() const;

  /// The length as a number value (docs/value-library.md §3.7), with the top-level marks.
  TypedValue Length() const;
  /// The element count of a known, non-null collection (sets: distinct elements stored).
  std::int64_t LengthInt() const;
  /// Whether `key` indexes this collection, as a bool value (maybe unknown).
  TypedValue HasIndex(const TypedValue& key) const;
  /// The element at `key`; MisuseError when `HasIndex` would not be true or unknown.
  TypedValue Index(const TypedValue& key) const;
  /// The attribute `name` (NFC lookup) of an object; MisuseError when absent.
  TypedValue GetAttr(std::string_view name) const;
  /// Where a known, non-null, unmarked object or map stores its attribute or element `name`
  /// (NFC lookup): what `GetAttr` or `Index` would give a copy of. Null for any other value and
  /// when there is no such element.
  const TypedValue* AttrInPlace(std::string_view name) const;
  /// Where a known, non-null, unmarked list, tuple, map or object stores the element at `key`,
  /// when `key` is a known, unmarked number naming a position (a string naming a key or an
  /// attribute for a map or an object): what `Index` (`GetAttr` for an object) would give a
  /// copy of. Null otherwise.
  const TypedValue* IndexInPlace(const TypedValue& key) const;
  /// The {key, value} pairs in iteration order; MisuseError unless known, non-null, iterable.
  ElementRange Elements() const;
  /// The elements in iteration order, with the top-level marks added.
  std::vector<TypedValue> AsValueSlice() const;
  /// The (key, element) pairs of a map or object, with the top-level marks added.
  std::vector<std::pair<std::string, TypedValue>> AsValueMap() const;

  /// What is known about the value (marks ignored).
  ValueRange Range() const;
  /// A builder of a refined copy of this value.
  RefinementBuilder Refine() const;
  /// Strict identity: types, states, marks at every depth, refinements and contents.
  bool RawEquals(const TypedValue& other) const;
  /// A debug form, e.g. `list(string)["a", unknown(string)]`.
  std::string DebugString() const;

 private:
  friend class detail::ValueAccess;
  static constexpr std::uint64_t kNoValue = 0;
  static constexpr std::uint64_t kBool = 1;
  static constexpr std::uint64_t kInt = 2;
  static constexpr std::uint64_t kNode = 3;        // a `MarkedNode`
  static constexpr std::uint64_t kStringNode = 4;  // a string node (value_node.h)

  static void Retain(detail::NodeBase* n) noexcept {
    n->Refs.fetch_add(1, std::memory_order_relaxed);
  }
  // The last handle frees without the atomic decrement: with a count of 1 no other handle
  // exists, so no other thread can change the count, and the acquiring load sees every write
  // that the other handles' releases published.
  static void Release(detail::NodeBase* n) noexcept {
    if (n->Refs.load(std::memory_order_acquire) == 1 ||
        n->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      detail::DestroyNode(n);
    }
  }
  const detail::ValueNode* Node() const;
  std::optional<std::int64_t> Int64IfExactSlow() const;
  TypeKind KindSlow() const;
  void Swap(TypedValue& o) noexcept {
    std::swap(tag_, o.tag_);
    std::swap(int_, o.int_);
  }

  friend TypedValue BoolVal(bool b);
  friend TypedValue NumberIntVal(std::int64_t n);

  std::uint64_t tag_;
  // An inline bool is held as 0 or 1 in `int_`, written whole, so reading it back never
  // waits on a partial store.
  union {
    std::int64_t int_;
    detail::NodeBase* node_;
  };
};

static_assert(sizeof(TypedValue) == 16);

/// `v` with `marks` added on the top level, as `v.WithMarks(marks)`, taking `v` over: no copy
/// and no call when `marks` is empty, the common case.
inline TypedValue MarkedWith(TypedValue v, const MarkSet& marks) {
  if (marks.empty()) return v;
  return v.WithMarks(marks);
}

/// One element of an iteration: its key (index, name or the element) and its value.
struct Element {
  TypedValue Key;
  TypedValue Value;
};

/// The elements of a known collection in the order of docs/value-library.md §3.9.
class ElementRange {
 public:
  /// Iterates the elements of `collection`.
  explicit ElementRange(TypedValue collection);
  /// A forward iterator yielding `Element`s by value.
  class Iterator {
   public:
    using value_type = Element;
    using difference_type = std::ptrdiff_t;
    /// The element at the position.
    Element operator*() const { return range_->At(pos_); }
    /// The next position.
    Iterator& operator++() {
      ++pos_;
      return *this;
    }
    /// Same position.
    bool operator==(const Iterator& o) const { return pos_ == o.pos_; }

   private:
    friend class ElementRange;
    Iterator(const ElementRange* r, std::size_t pos) : range_(r), pos_(pos) {}
    const ElementRange* range_;
    std::size_t pos_;
  };
  /// The first element.
  Iterator begin() const { return Iterator(this, 0); }
  /// Past the last element.
  Iterator end() const { return Iterator(this, size_); }
  /// The number of elements.
  std::size_t size() const { return size_; }

 private:
  // The element at `i`: an unmarked list's or tuple's inline, every other one out of line.
  Element At(std::size_t i) const;
  Element AtSlow(std::size_t i) const;
  TypedValue content_;                 // unmarked
  MarkSet marks_;                      // the collection's top-level marks
  TypeKind kind_;                      // the collection's kind
  const TypedValue* items_ = nullptr;  // the elements of a list, set or tuple, in `content_`
  std::size_t size_;
};

/// The payload of a known capsule as T (the caller knows the capsule type).
template <class T>
const T& EncapsulatedAs(const TypedValue& v) {
  return *static_cast<const T*>(v.EncapsulatedValue());
}

/// A bool value.
inline TypedValue BoolVal(bool b) {
  TypedValue v;
  v.tag_ = TypedValue::kBool;
  v.int_ = b ? 1 : 0;
  return v;
}
/// A whole-number value.
inline TypedValue NumberIntVal(std::int64_t n) {
  TypedValue v;
  v.tag_ = TypedValue::kInt;
  v.int_ = n;
  return v;
}

inline Element ElementRange::At(std::size_t i) const {
  if (items_ != nullptr && kind_ != TypeKind::Set && marks_.empty()) {
    return {NumberIntVal(static_cast<std::int64_t>(i)), items_[i]};
  }
  return AtSlow(i);
}

}  // namespace ovpolicy::value
