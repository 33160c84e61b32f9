#pragma once

// Thread-safety: immutable; safe to share.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "value/error.h"
#include "value/type_kind.h"

namespace ovpolicy::value {

/// The deepest value or type the library builds (a leaf has depth 1).
inline constexpr int kMaxValueDepth = 1024;

class CapsuleType;
struct Attribute;

namespace detail {
/// What every type node holds first, which the handle reads without a call.
struct TypeNodeHead {
  TypeKind Kind = TypeKind::Nil;
  std::uint16_t Depth = 1;
  bool ContainsDynamic = false;
  bool ContainsOptional = false;  // an optional set is non-empty somewhere inside
  std::size_t Hash = 0;
};
struct TypeNode;
}  // namespace detail

/// An immutable, shared value type. Default-constructed it is Nil (no type).
class ValueType {
 public:
  /// The Nil type.
  ValueType() = default;
  /// The bool type.
  static const ValueType& Bool();
  /// The number type.
  static const ValueType& Number();
  /// The string type.
  static const ValueType& String();
  /// The dynamic pseudo-type ("any type").
  static const ValueType& Dynamic();
  /// A list of `e`; MisuseError for a Nil element or beyond the depth limit.
  static ValueType List(ValueType e);
  /// A set of `e`; MisuseError for a Nil element or beyond the depth limit.
  static ValueType Set(ValueType e);
  /// A map of `e` (keys are strings); MisuseError for a Nil element or beyond the depth limit.
  static ValueType Map(ValueType e);
  /// A tuple of `elems`; MisuseError for a Nil element or beyond the depth limit.
  static ValueType Tuple(std::vector<ValueType> elems);
  /// The empty tuple type.
  static const ValueType& EmptyTuple();
  /// An object; names are NFC-normalised (a later duplicate wins) and kept in byte order.
  static ValueType Object(std::vector<Attribute> attrs);
  /// The empty object type.
  static const ValueType& EmptyObject();
  /// An object with optional attributes; an error when an optional name is not an attribute.
  static Expected<ValueType> ObjectWithOptional(std::vector<Attribute> attrs,
                                                std::vector<std::string> optional);
  /// The type of capsules of `c`.
  static ValueType Capsule(std::shared_ptr<const CapsuleType> c);

  /// The kind.
  TypeKind Kind() const { return node_ ? node_->Kind : TypeKind::Nil; }
  /// True for Nil.
  bool IsNil() const { return node_ == nullptr; }
  /// True for bool, number and string.
  bool IsPrimitive() const {
    const TypeKind k = Kind();
    return k == TypeKind::Bool || k == TypeKind::Number || k == TypeKind::String;
  }
  /// True for the dynamic pseudo-type.
  bool IsDynamic() const { return Kind() == TypeKind::Dynamic; }
  /// True for list types.
  bool IsList() const { return Kind() == TypeKind::List; }
  /// True for set types.
  bool IsSet() const { return Kind() == TypeKind::Set; }
  /// True for map types.
  bool IsMap() const { return Kind() == TypeKind::Map; }
  /// True for tuple types.
  bool IsTuple() const { return Kind() == TypeKind::Tuple; }
  /// True for object types.
  bool IsObject() const { return Kind() == TypeKind::Object; }
  /// True for capsule types.
  bool IsCapsule() const { return Kind() == TypeKind::Capsule; }
  /// True for list, set and map.
  bool IsCollection() const {
    const TypeKind k = Kind();
    return k == TypeKind::List || k == TypeKind::Set || k == TypeKind::Map;
  }
  /// True for list, set, map, tuple and object.
  bool CanIterate() const { return IsCollection() || IsTuple() || IsObject(); }
  /// True when Dynamic appears anywhere inside (itself included).
  bool ContainsDynamic() const { return node_ && node_->ContainsDynamic; }

  /// The element type of a list, set or map; MisuseError otherwise.
  const ValueType& ElementType() const;
  /// The element types of a tuple; MisuseError otherwise.
  std::span<const ValueType> TupleElementTypes() const;
  /// The attributes of an object in ascending byte order of names; MisuseError otherwise.
  std::span<const Attribute> Attributes() const;
  /// True when the object has attribute `name` (NFC lookup); false for non-objects.
  bool HasAttribute(std::string_view name) const;
  /// The type of attribute `name` (NFC lookup), or null when absent or not an object.
  const ValueType* AttributeType(std::string_view name) const;
  /// True when `name` (NFC lookup) is an optional attribute.
  bool IsOptionalAttribute(std::string_view name) const;
  /// The sorted optional attribute names of an object (empty otherwise).
  std::span<const std::string> OptionalAttributes() const;
  /// The capsule type object, or null for non-capsule types.
  const CapsuleType* CapsuleTypeOf() const;
  /// The same type with every optional set emptied, at every depth.
  ValueType WithoutOptionalAttributes() const;
  /// Equality, except that Dynamic in `want` accepts anything at its position; optional
  /// markers are ignored.
  bool ConformsTo(const ValueType& want) const {
    return want.IsDynamic() || node_ == want.node_ || ConformsToSlow(want);
  }

  /// Structural equality (optional sets included; capsules by identity).
  bool operator==(const ValueType& other) const;
  /// The cached structural hash.
  std::size_t Hash() const { return node_ ? node_->Hash : 0; }
  /// The cached nesting depth (Nil and primitives: 1).
  std::uint16_t Depth() const { return node_ ? node_->Depth : 1; }
  /// The friendly name, e.g. "list of map of string".
  std::string FriendlyName() const;
  /// The friendly name for constraints: Dynamic reads "any type" / "any single type".
  std::string FriendlyNameForConstraint() const;
  /// A debug form in the type-constraint style, e.g. `list(object({a=string}))`.
  std::string DebugString() const;

  /// True when both handles share the node (a cheap pre-check).
  bool SameNode(const ValueType& other) const { return node_ == other.node_; }

 private:
  explicit ValueType(std::shared_ptr<const detail::TypeNode> n);
  friend ValueType MakeTypeNode(detail::TypeNode&&, bool allowNil);
  // The whole node behind `node_`; present types only.
  const detail::TypeNode* Node() const;
  // `ConformsTo` past its checks of a dynamic `want` and of one shared node.
  bool ConformsToSlow(const ValueType& want) const;
  std::shared_ptr<const detail::TypeNodeHead> node_;
};

/// An object attribute: a name and its type.
struct Attribute {
  std::string Name;
  ValueType Type;
};

/// Optional hooks of a capsule type; each one may be empty.
struct CapsuleOps {
  std::function<std::string(const void*)> ValueLiteral;
  std::function<bool(const void*, const void*)> RawEquals, Equals;
  std::function<Expected<std::string>(const void*)> ToJson;
  std::function<const void*(const void* key)> ExtensionData;
};

/// An opaque host payload type; its identity is the object itself.
class CapsuleType {
 public:
  /// A new capsule type, made once before evaluation starts.
  static std::shared_ptr<const CapsuleType> Make(std::string name, std::string typeLiteral,
                                                 CapsuleOps ops);
  /// The friendly name, e.g. "expression closure".
  const std::string& Name() const { return name_; }
  /// The text used in type-constraint form.
  const std::string& TypeLiteral() const { return typeLiteral_; }
  /// The hooks.
  const CapsuleOps& Ops() const { return ops_; }
  /// The extension data stored under `key`, or null.
  const void* ExtensionData(const void* key) const;
  /// The debug text of a payload ("capsule(<name>)" without a hook).
  std::string ValueLiteral(const void* payload) const;
  /// Strict equality of two payloads (identity without a hook).
  bool PayloadRawEquals(const void* a, const void* b) const;
  /// Language equality of two payloads (identity without a hook).
  bool PayloadEquals(const void* a, const void* b) const;

 private:
  struct Private {};

 public:
  /// Use Make.
  CapsuleType(Private, std::string name, std::string typeLiteral, CapsuleOps ops)
      : name_(std::move(name)), typeLiteral_(std::move(typeLiteral)), ops_(std::move(ops)) {}

 private:
  std::string name_;
  std::string typeLiteral_;
  CapsuleOps ops_;
};

namespace detail {
/// The tuple type of values' own types; a Nil position stands for a stored no-value.
ValueType TupleTypeOfValues(std::vector<ValueType> elems);
/// The object type of values' own types; a Nil attribute stands for a stored no-value.
ValueType ObjectTypeOfValues(std::vector<Attribute> attrs);
}  // namespace detail

/// Hash functor for unordered containers.
struct ValueTypeHash {
  /// The cached hash.
  std::size_t operator()(const ValueType& t) const { return t.Hash(); }
};

}  // namespace ovpolicy::value
