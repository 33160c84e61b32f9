#pragma once

// Thread-safety: immutable; safe to share.

// The node behind a TypedValue handle. Private to the value library's own sources.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "value/marks.h"
#include "value/number.h"
#include "value/refine.h"
#include "value/type.h"
#include "value/value.h"

namespace ovpolicy::value::detail {

using Pairs = std::vector<std::pair<std::string, TypedValue>>;

/// Payload alternatives, in variant order, and the forms of `NodeBase::Form`. Bools and int64
/// numbers are inline in the handle; a marked one is a wrapping node around the inline value.
enum PayloadIndex : std::size_t {
  kNone = 0,      // null and unknown: the refinements (null when unrefined)
  kNumber = 1,    // a number outside the inline int64 form
  kString = 2,    // the form of a string node: no `ValueNode`, its bytes follow the `NodeBase`;
                  // as a payload, the bytes of a long string
  kElements = 3,  // list, set (in set order), tuple
  kPairs = 4,     // map, object (sorted by key bytes)
  kCapsule = 5,
  kWrapped = 6,  // a known, non-null value with top-level marks: the unmarked value
};

/// The form of a string too long for a string node's 32-bit size: a `ValueNode` of type String
/// whose payload is a `StringForm` (the only form that is not its payload's index).
inline constexpr std::uint8_t kLongString = 7;
/// The first byte count a string node cannot hold.
inline constexpr std::size_t kLongStringBytes = 0xffffffff;

/// The bytes of a long string.
struct StringForm {
  std::unique_ptr<char[]> Bytes;
  std::size_t Size = 0;
};

using Payload =
    std::variant<std::shared_ptr<const Refinements>, Number, StringForm, std::vector<TypedValue>,
                 Pairs, std::shared_ptr<const void>, TypedValue>;

/// A value node other than a string's: the flags and marks of `MarkedNode`, then the type and
/// the payload (`Form` is the payload's index).
struct ValueNode : MarkedNode {
  ValueType Type;  // empty on number content nodes and on mark nodes around primitives: read
                   // it through TypedValue::Type()
  detail::Payload Payload;
};

/// The payload alternative `I` of the node `n`, whose form is `I` (every form but a string's is
/// its payload's index), read without a second test.
template <std::size_t I>
const auto& PayloadAs(const NodeBase* n) {
  const Payload& p = static_cast<const ValueNode*>(n)->Payload;
  if (p.index() != I) __builtin_unreachable();
  return *std::get_if<I>(&p);
}

/// The refinements of a null or unknown node `n` (null when unrefined).
inline const std::shared_ptr<const Refinements>& RefinementsOf(const ValueNode& n) {
  return std::get<kNone>(n.Payload);
}

/// The bytes of the string node `n` (of form `kString`).
inline std::string_view ShortStringBytes(const NodeBase* n) {
  return {reinterpret_cast<const char*>(n) + sizeof(NodeBase), n->Size};
}

/// The bytes of the node `n` of a string of either form.
inline std::string_view StringBytesOf(const NodeBase* n) {
  if (n->Form == kString) [[likely]] {
    return ShortStringBytes(n);
  }
  const StringForm& s = std::get<kString>(static_cast<const ValueNode*>(n)->Payload);
  return {s.Bytes.get(), s.Size};
}

/// Friend access to the handle's representation.
class ValueAccess {
 public:
  static bool IsInlineBool(const TypedValue& v) { return v.tag_ == TypedValue::kBool; }
  static bool IsInlineInt(const TypedValue& v) { return v.tag_ == TypedValue::kInt; }
  static std::int64_t InlineInt(const TypedValue& v) { return v.int_; }
  static bool InlineBool(const TypedValue& v) { return v.int_ != 0; }
  /// The node of `v` (null for inline values and the no-value).
  static const NodeBase* Base(const TypedValue& v) {
    return v.tag_ >= TypedValue::kNode ? v.node_ : nullptr;
  }
  /// The `ValueNode` of `v` (null for inline values, the no-value and string nodes).
  static const ValueNode* Node(const TypedValue& v) {
    return v.tag_ == TypedValue::kNode ? static_cast<const ValueNode*>(v.node_) : nullptr;
  }
  static TypedValue Inline(std::int64_t i) {
    TypedValue v;
    v.tag_ = TypedValue::kInt;
    v.int_ = i;
    return v;
  }
  static TypedValue InlineB(bool b) {
    TypedValue v;
    v.tag_ = TypedValue::kBool;
    v.int_ = b ? 1 : 0;
    return v;
  }
  /// The bytes of `v`, a known, unmarked string.
  static std::string_view StringBytes(const TypedValue& v) {
    if (v.tag_ == TypedValue::kStringNode) [[likely]] {
      return ShortStringBytes(v.node_);
    }
    return StringBytesOf(v.node_);
  }
  /// Takes ownership of `n` (its count is 1).
  static TypedValue Adopt(ValueNode* n) {
    TypedValue v;
    v.tag_ = TypedValue::kNode;
    v.node_ = n;
    return v;
  }
  /// Takes ownership of the string node `n` (its count is 1).
  static TypedValue AdoptString(NodeBase* n) {
    TypedValue v;
    v.tag_ = TypedValue::kStringNode;
    v.node_ = n;
    return v;
  }
};

}  // namespace ovpolicy::value::detail

namespace ovpolicy::value {
/// The node as a `ValueNode`: only for nodes other than strings.
inline const detail::ValueNode* TypedValue::Node() const {
  return static_cast<const detail::ValueNode*>(node_);
}
}  // namespace ovpolicy::value

namespace ovpolicy::value::detail {

/// The value without a wrapping mark node: the content of a known, non-null value, or the
/// value itself.
inline const TypedValue& Content(const TypedValue& v) {
  const ValueNode* n = ValueAccess::Node(v);
  if (n != nullptr && n->Form == kWrapped) return PayloadAs<kWrapped>(n);
  return v;
}

/// The node of the content of `v` (null for inline values, strings and the no-value).
inline const ValueNode* ContentNode(const TypedValue& v) { return ValueAccess::Node(Content(v)); }

/// A known, non-null content node of `type` holding `payload`; flags and depth are computed
/// from the elements.
TypedValue MakeContent(ValueType type, Payload payload);

/// The null or unknown of `type` (already free of optional markers).
TypedValue MakeNullOrUnknown(State state, ValueType type, MarkSet marks,
                             std::shared_ptr<const Refinements> refinements);
/// The unmarked, unrefined null or unknown of `type` (already free of optional markers).
TypedValue MakeNullOrUnknown(State state, ValueType type);

/// The elements of a known list, set or tuple content (empty for other kinds).
const std::vector<TypedValue>& ElementsOf(const TypedValue& content);
/// The pairs of a known map or object content (empty for other kinds).
const Pairs& PairsOf(const TypedValue& content);

/// The number of distinct wholly known elements (null included) and of the other elements of a
/// known set content.
std::pair<std::int64_t, std::int64_t> SetKnownAndOthers(const TypedValue& content);

/// The union of every mark at every depth of `v`.
MarkSet DeepMarks(const TypedValue& v);

/// True when the type holds a capsule anywhere.
bool TypeHasCapsule(const ValueType& t);

}  // namespace ovpolicy::value::detail
