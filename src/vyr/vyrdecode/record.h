// How a record type describes its fields to the body decoder: one declarative table of field
// entries per record type, each naming a kind (attribute, block, label, range, ...), a name and
// the member that receives it.
//
//   struct Plugin {
//     std::string Name;
//     std::string Source;
//     std::optional<bool> Enabled;
//     vyr::Range DeclRange;
//     static vyrdecode::RecordFields<Plugin> DecodeFields() {
//       return {vyrdecode::LabelField("name", &Plugin::Name),
//               vyrdecode::AttrField("source", &Plugin::Source),
//               vyrdecode::AttrField("enabled", &Plugin::Enabled),
//               vyrdecode::DefRangeField(&Plugin::DeclRange)};
//     }
//   };
//
// What a member may hold is checked when the table is compiled: a block field must hold a
// record, a vector of records, or `std::optional` of those; a label field text; range fields a
// `vyr::Range`.
//
// An entry is the same plain struct for every record type: the operations of its member's type
// (one table per member type, not per field) and the member pointer kept as bytes. The decoder
// itself is compiled once and works through the entries.
#pragma once

// Thread-safety: immutable; safe to share.

#include <algorithm>
#include <concepts>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "vyr/body.h"
#include "vyr/diagnostic.h"
#include "vyr/eval_context.h"
#include "vyr/expression.h"
#include "vyr/range.h"

namespace ovpolicy::vyr::vyrdecode {

/// What a field of a record receives.
enum class FieldKind {
  Attr,            // an attribute; required unless the member can be absent
  Optional,        // an attribute that is never required
  Block,           // the nested blocks of a type
  Label,           // the block's label at this field's position among the label fields
  Remain,          // everything the record's schema did not take
  Body,            // the whole body
  DefRange,        // the block's definition range
  TypeRange,       // the range of the block's type keyword
  LabelRange,      // the range of the named label
  AttrRange,       // the whole range of the named attribute
  AttrNameRange,   // the range of the named attribute's name
  AttrValueRange,  // the range of the named attribute's expression
};

namespace detail {

/// The bytes of a member pointer: an entry names its member this way, and one small function
/// per record and member type reads the pointer back.
struct MemberBytes {
  unsigned char Bytes[2 * sizeof(void*)] = {};
};

/// What the fields of one member type do with the member they are given. One table exists per
/// member type and kind of field; the operations the kind does not use stay null.
struct FieldOps {
  /// Attribute fields: stores the attribute (itself, its expression or its decoded value).
  vyr::Diagnostics (*DecodeAttr)(void* member, const std::shared_ptr<const vyr::Attribute>& attr,
                                 const vyr::EvalContext* ctx) = nullptr;
  /// Attribute fields: what an absent attribute leaves (the body's missing-item range given).
  void (*MissingAttr)(void* member, const vyr::Range& missing) = nullptr;
  /// Block fields: decodes the blocks of type `type` (the body's missing-item range given).
  vyr::Diagnostics (*DecodeBlocks)(void* member, const std::string& type,
                                   std::span<const vyr::Block* const> blocks,
                                   const vyr::EvalContext* ctx,
                                   const vyr::Range& missing) = nullptr;
  /// Block fields: the label names of the element record.
  std::vector<std::string> (*BlockLabelNames)() = nullptr;
  /// Label fields: stores the label text.
  void (*SetLabel)(void* member, const std::string& label) = nullptr;
  /// Range fields: stores the range.
  void (*SetRange)(void* member, const vyr::Range& range) = nullptr;
  /// Remain and body fields: stores or decodes the body.
  vyr::Diagnostics (*DecodeBody)(void* member, const vyr::BodyPtr& body,
                                 const vyr::EvalContext* ctx) = nullptr;
};

}  // namespace detail

/// One entry of a record's field table, the same for every record type: the kind, the name,
/// the operations of the member's type and the member itself.
struct FieldEntry {
  FieldKind Kind = FieldKind::Attr;
  /// The attribute name, block type or label name; empty for kinds that take no name.
  std::string Name;
  /// Attribute fields: the member is a `vyr::ExpressionPtr` or a `std::optional`.
  bool CanBeAbsent = false;
  /// The operations of the member's type.
  const detail::FieldOps* Ops = nullptr;
  /// The member of `record` that `member` names.
  void* (*Locate)(void* record, const detail::MemberBytes& member) = nullptr;
  /// The member pointer, as bytes.
  detail::MemberBytes Member;

  /// The member of `record`, a record of the type whose table holds this entry.
  void* MemberOf(void* record) const { return Locate(record, Member); }
};

/// An entry of the field table of record type R (the type keeps tables of different records
/// apart).
template <class R>
struct FieldSpec : FieldEntry {};

/// The field table of record type R, in declaration order.
template <class R>
using RecordFields = std::vector<FieldSpec<R>>;

/// A record type the body decoder fills: it lists its fields with a static `DecodeFields()`.
template <class T>
concept BodyRecord = std::is_class_v<T> && requires {
  { T::DecodeFields() } -> std::convertible_to<RecordFields<T>>;
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct IsTextMap : std::false_type {};
template <class T>
struct IsTextMap<std::map<std::string, T>> : std::true_type {};

/// The record a block field ends in, through a vector and then an optional.
template <class M>
struct BlockElement {
  using Type = M;
};
template <class E>
struct BlockElement<std::optional<E>> {
  using Type = E;
};
template <class E>
struct BlockElement<std::vector<E>> {
  using Type = typename BlockElement<E>::Type;
};

}  // namespace detail

// The operations the builders install; defined in decode_body.h.
template <class M>
vyr::Diagnostics DecodeAttrInto(const std::shared_ptr<const vyr::Attribute>& attr,
                                const vyr::EvalContext* ctx, M& out);
template <class M>
void MissingAttrInto(const vyr::Range& missing, M& out);
template <class M>
vyr::Diagnostics DecodeBlocksInto(const std::string& type,
                                  std::span<const vyr::Block* const> blocks,
                                  const vyr::EvalContext* ctx, const vyr::Range& missing, M& out);
template <BodyRecord E>
std::vector<std::string> LabelNamesOf();
template <class M>
vyr::Diagnostics DecodeBodyFieldInto(const vyr::BodyPtr& body, const vyr::EvalContext* ctx, M& out);

namespace detail {

/// Stores `label` into a text member.
void StoreLabel(void* member, const std::string& label);
/// Stores `range` into a `vyr::Range` member.
void StoreRange(void* member, const vyr::Range& range);

/// The operations of each kind of field, for a member of type M.
template <class M>
struct OpsFor {
  static vyr::Diagnostics DecodeAttr(void* member,
                                     const std::shared_ptr<const vyr::Attribute>& attr,
                                     const vyr::EvalContext* ctx) {
    return DecodeAttrInto(attr, ctx, *static_cast<M*>(member));
  }
  static void MissingAttr(void* member, const vyr::Range& missing) {
    MissingAttrInto(missing, *static_cast<M*>(member));
  }
  static vyr::Diagnostics DecodeBlocks(void* member, const std::string& type,
                                       std::span<const vyr::Block* const> blocks,
                                       const vyr::EvalContext* ctx, const vyr::Range& missing) {
    return DecodeBlocksInto(type, blocks, ctx, missing, *static_cast<M*>(member));
  }
  static vyr::Diagnostics DecodeBody(void* member, const vyr::BodyPtr& body,
                                     const vyr::EvalContext* ctx) {
    return DecodeBodyFieldInto(body, ctx, *static_cast<M*>(member));
  }

  static constexpr FieldOps kAttr{.DecodeAttr = &DecodeAttr, .MissingAttr = &MissingAttr};
  static constexpr FieldOps kBody{.DecodeBody = &DecodeBody};
};

/// The operations of a block field holding M, whose records are E.
template <class M, class E>
inline constexpr FieldOps kBlockOps{.DecodeBlocks = &OpsFor<M>::DecodeBlocks,
                                    .BlockLabelNames = &LabelNamesOf<E>};
/// The operations of a label field.
inline constexpr FieldOps kLabelOps{.SetLabel = &StoreLabel};
/// The operations of a range field.
inline constexpr FieldOps kRangeOps{.SetRange = &StoreRange};

/// The member of `record` that the member pointer in `member` names.
template <class R, class M>
void* LocateMember(void* record, const MemberBytes& member) {
  M R::*p;
  std::memcpy(&p, member.Bytes, sizeof p);
  return &(static_cast<R*>(record)->*p);
}

/// An entry of kind `kind` for `member`, with the operations `ops`.
template <class R, class M>
FieldSpec<R> MakeSpec(FieldKind kind, std::string name, M R::*member, const FieldOps* ops) {
  static_assert(std::is_trivially_copyable_v<M R::*> && sizeof member <= sizeof(MemberBytes),
                "a member pointer must fit an entry");
  FieldSpec<R> f;
  f.Kind = kind;
  f.Name = std::move(name);
  f.Ops = ops;
  f.Locate = &LocateMember<R, M>;
  std::memcpy(f.Member.Bytes, &member, sizeof member);
  return f;
}

template <class R, class M>
FieldSpec<R> AttributeSpec(FieldKind kind, std::string name, M R::*member) {
  FieldSpec<R> f = MakeSpec(kind, std::move(name), member, &OpsFor<M>::kAttr);
  // An expression stands in for an absent attribute with a null; the attribute itself is a
  // reference that stays empty. Neither makes the attribute required.
  f.CanBeAbsent = std::is_same_v<M, vyr::ExpressionPtr> ||
                  std::is_same_v<M, std::shared_ptr<const vyr::Attribute>> || IsOptional<M>::value;
  return f;
}

template <class R, class M>
FieldSpec<R> RangeSpec(FieldKind kind, std::string name, M R::*member) {
  static_assert(std::is_same_v<M, vyr::Range>, "a range field must hold a vyr::Range");
  return MakeSpec(kind, std::move(name), member, &kRangeOps);
}

template <class R, class M>
FieldSpec<R> BodySpec(FieldKind kind, M R::*member) {
  static_assert(std::is_same_v<M, vyr::BodyPtr> || std::is_same_v<M, vyr::Attributes> ||
                    BodyRecord<M> || IsTextMap<M>::value,
                "a remain or body field must hold a vyr::BodyPtr, vyr::Attributes, a record or a "
                "text-keyed map");
  return MakeSpec(kind, "", member, &OpsFor<M>::kBody);
}

}  // namespace detail

/// The attribute `name`: required unless the member is a `vyr::ExpressionPtr`, the attribute
/// itself or an optional.
/// The member holds the attribute itself (`std::shared_ptr<const vyr::Attribute>`), its
/// expression (`vyr::ExpressionPtr`), or any target of `DecodeExpression`.
template <class R, class M>
FieldSpec<R> AttrField(std::string name, M R::*member) {
  return detail::AttributeSpec(FieldKind::Attr, std::move(name), member);
}

/// The attribute `name`, never required; members as for `AttrField`.
template <class R, class M>
FieldSpec<R> OptionalField(std::string name, M R::*member) {
  return detail::AttributeSpec(FieldKind::Optional, std::move(name), member);
}

/// The nested blocks of type `type`: the member is a record (exactly one block required), an
/// optional record (at most one), or a vector of records or of optional records (any number).
template <class R, class M>
FieldSpec<R> BlockField(std::string type, M R::*member) {
  using E = typename detail::BlockElement<M>::Type;
  static_assert(BodyRecord<E>, "a block field must end in a record type with DecodeFields()");
  return detail::MakeSpec(FieldKind::Block, std::move(type), member, &detail::kBlockOps<M, E>);
}

/// The block label `name` (the label at this field's position among the label fields).
template <class R>
FieldSpec<R> LabelField(std::string name, std::string R::*member) {
  return detail::MakeSpec(FieldKind::Label, std::move(name), member, &detail::kLabelOps);
}

/// Everything the record's schema did not take; makes the schema partial.
template <class R, class M>
FieldSpec<R> RemainField(M R::*member) {
  return detail::BodySpec(FieldKind::Remain, member);
}

/// The whole body.
template <class R, class M>
FieldSpec<R> BodyField(M R::*member) {
  return detail::BodySpec(FieldKind::Body, member);
}

/// The block's definition range (its header).
template <class R, class M>
FieldSpec<R> DefRangeField(M R::*member) {
  return detail::RangeSpec(FieldKind::DefRange, "", member);
}

/// The range of the block's type keyword.
template <class R, class M>
FieldSpec<R> TypeRangeField(M R::*member) {
  return detail::RangeSpec(FieldKind::TypeRange, "", member);
}

/// The range of the label named `label`.
template <class R, class M>
FieldSpec<R> LabelRangeField(std::string label, M R::*member) {
  return detail::RangeSpec(FieldKind::LabelRange, std::move(label), member);
}

/// The whole range of attribute `name`.
template <class R, class M>
FieldSpec<R> AttrRangeField(std::string name, M R::*member) {
  return detail::RangeSpec(FieldKind::AttrRange, std::move(name), member);
}

/// The range of attribute `name`'s name.
template <class R, class M>
FieldSpec<R> AttrNameRangeField(std::string name, M R::*member) {
  return detail::RangeSpec(FieldKind::AttrNameRange, std::move(name), member);
}

/// The range of attribute `name`'s expression.
template <class R, class M>
FieldSpec<R> AttrValueRangeField(std::string name, M R::*member) {
  return detail::RangeSpec(FieldKind::AttrValueRange, std::move(name), member);
}

/// The tag table of a record type, derived from its field table.
struct TagTable {
  std::map<std::string, const FieldEntry*> Attributes;  // "attr" and "optional"
  std::map<std::string, const FieldEntry*> Blocks;
  std::vector<const FieldEntry*> Labels;  // in declaration order
  const FieldEntry* Remain = nullptr;
  const FieldEntry* Body = nullptr;
  std::vector<std::string> Optional;  // names tagged "optional", sorted
  std::map<std::string, const FieldEntry*> AttrRanges;
  std::map<std::string, const FieldEntry*> AttrNameRanges;
  std::map<std::string, const FieldEntry*> AttrValueRanges;
  const FieldEntry* DefRange = nullptr;
  const FieldEntry* TypeRange = nullptr;
  std::map<std::string, const FieldEntry*> LabelRanges;

  /// Reports whether `name` is tagged "optional".
  bool IsOptional(const std::string& name) const {
    return std::binary_search(Optional.begin(), Optional.end(), name);
  }
};

namespace detail {
/// Enters `f` (which must outlive `t`) into `t`. A second "remain", "body", "def_range" or
/// "type_range" field throws `value::MisuseError`.
void AddFieldTag(TagTable& t, const FieldEntry& f);
/// Completes `t` once every field is entered.
void FinishFieldTags(TagTable& t);
}  // namespace detail

/// The tag table of `fields` (which must outlive it). A second "remain", "body", "def_range" or
/// "type_range" field is a programming error: `value::MisuseError` "only one '...' tag is
/// permitted". A later field of a kind and name replaces an earlier one.
template <class R>
TagTable GetFieldTags(const RecordFields<R>& fields) {
  TagTable t;
  for (const FieldSpec<R>& f : fields) detail::AddFieldTag(t, f);
  detail::FinishFieldTags(t);
  return t;
}

}  // namespace ovpolicy::vyr::vyrdecode

// The operations the field builders install.
#include "vyr/vyrdecode/decode_body.h"  // IWYU pragma: export
