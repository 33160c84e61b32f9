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
#pragma once

// Thread-safety: immutable; safe to share.

#include <algorithm>
#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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

/// One entry of a record's field table. The builder functions below fill the operations that
/// the entry's kind uses; the others stay empty.
template <class R>
struct FieldSpec {
  FieldKind Kind = FieldKind::Attr;
  /// The attribute name, block type or label name; empty for kinds that take no name.
  std::string Name;
  /// Attribute fields: the member is a `vyr::ExpressionPtr` or a `std::optional`.
  bool CanBeAbsent = false;

  /// Attribute fields: stores the attribute (itself, its expression or its decoded value).
  std::function<vyr::Diagnostics(R&, const std::shared_ptr<const vyr::Attribute>&,
                                 const vyr::EvalContext*)>
      DecodeAttr;
  /// Attribute fields: what an absent attribute leaves (the body's missing-item range given).
  std::function<void(R&, const vyr::Range&)> MissingAttr;
  /// Block fields: decodes the blocks of the field's type (the body's missing-item range given).
  std::function<vyr::Diagnostics(R&, const vyr::Blocks&, const vyr::EvalContext*,
                                 const vyr::Range&)>
      DecodeBlocks;
  /// Block fields: the label names of the element record.
  std::function<std::vector<std::string>()> BlockLabelNames;
  /// Label fields: stores the label text.
  std::function<void(R&, const std::string&)> SetLabel;
  /// Range fields: stores the range.
  std::function<void(R&, const vyr::Range&)> SetRange;
  /// Remain and body fields: stores or decodes the body.
  std::function<vyr::Diagnostics(R&, const vyr::BodyPtr&, const vyr::EvalContext*)> DecodeBody;
};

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
vyr::Diagnostics DecodeBlocksInto(const std::string& type, const vyr::Blocks& blocks,
                                  const vyr::EvalContext* ctx, const vyr::Range& missing, M& out);
template <BodyRecord E>
std::vector<std::string> LabelNamesOf();
template <class M>
vyr::Diagnostics DecodeBodyFieldInto(const vyr::BodyPtr& body, const vyr::EvalContext* ctx, M& out);

namespace detail {

template <class R, class M>
FieldSpec<R> AttributeSpec(FieldKind kind, std::string name, M R::*member) {
  FieldSpec<R> f;
  f.Kind = kind;
  f.Name = std::move(name);
  // An expression stands in for an absent attribute with a null; the attribute itself is a
  // reference that stays empty. Neither makes the attribute required.
  f.CanBeAbsent = std::is_same_v<M, vyr::ExpressionPtr> ||
                  std::is_same_v<M, std::shared_ptr<const vyr::Attribute>> || IsOptional<M>::value;
  f.DecodeAttr = [member](R& r, const std::shared_ptr<const vyr::Attribute>& attr,
                          const vyr::EvalContext* ctx) {
    return DecodeAttrInto(attr, ctx, r.*member);
  };
  f.MissingAttr = [member](R& r, const vyr::Range& missing) {
    MissingAttrInto(missing, r.*member);
  };
  return f;
}

template <class R, class M>
FieldSpec<R> RangeSpec(FieldKind kind, std::string name, M R::*member) {
  static_assert(std::is_same_v<M, vyr::Range>, "a range field must hold a vyr::Range");
  FieldSpec<R> f;
  f.Kind = kind;
  f.Name = std::move(name);
  f.SetRange = [member](R& r, const vyr::Range& range) { r.*member = range; };
  return f;
}

template <class R, class M>
FieldSpec<R> BodySpec(FieldKind kind, M R::*member) {
  static_assert(std::is_same_v<M, vyr::BodyPtr> || std::is_same_v<M, vyr::Attributes> ||
                    BodyRecord<M> || IsTextMap<M>::value,
                "a remain or body field must hold a vyr::BodyPtr, vyr::Attributes, a record or a "
                "text-keyed map");
  FieldSpec<R> f;
  f.Kind = kind;
  f.DecodeBody = [member](R& r, const vyr::BodyPtr& body, const vyr::EvalContext* ctx) {
    return DecodeBodyFieldInto(body, ctx, r.*member);
  };
  return f;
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
  FieldSpec<R> f;
  f.Kind = FieldKind::Block;
  f.Name = std::move(type);
  f.DecodeBlocks = [member, t = f.Name](R& r, const vyr::Blocks& blocks,
                                        const vyr::EvalContext* ctx, const vyr::Range& missing) {
    return DecodeBlocksInto(t, blocks, ctx, missing, r.*member);
  };
  f.BlockLabelNames = [] { return LabelNamesOf<E>(); };
  return f;
}

/// The block label `name` (the label at this field's position among the label fields).
template <class R>
FieldSpec<R> LabelField(std::string name, std::string R::*member) {
  FieldSpec<R> f;
  f.Kind = FieldKind::Label;
  f.Name = std::move(name);
  f.SetLabel = [member](R& r, const std::string& label) { r.*member = label; };
  return f;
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

/// The tag table of a record type, derived from its field table on each use.
template <class R>
struct TagTable {
  std::map<std::string, const FieldSpec<R>*> Attributes;  // "attr" and "optional"
  std::map<std::string, const FieldSpec<R>*> Blocks;
  std::vector<const FieldSpec<R>*> Labels;  // in declaration order
  const FieldSpec<R>* Remain = nullptr;
  const FieldSpec<R>* Body = nullptr;
  std::vector<std::string> Optional;  // names tagged "optional", sorted
  std::map<std::string, const FieldSpec<R>*> AttrRanges;
  std::map<std::string, const FieldSpec<R>*> AttrNameRanges;
  std::map<std::string, const FieldSpec<R>*> AttrValueRanges;
  const FieldSpec<R>* DefRange = nullptr;
  const FieldSpec<R>* TypeRange = nullptr;
  std::map<std::string, const FieldSpec<R>*> LabelRanges;

  /// Reports whether `name` is tagged "optional".
  bool IsOptional(const std::string& name) const {
    return std::binary_search(Optional.begin(), Optional.end(), name);
  }
};

namespace detail {
/// Throws the misuse error for a second field of a single kind ("remain", "body", ...).
[[noreturn]] void DuplicateSingleField(const char* tag);
}  // namespace detail

/// The tag table of `fields` (which must outlive it). A second "remain", "body", "def_range" or
/// "type_range" field is a programming error: `value::MisuseError` "only one '...' tag is
/// permitted". A later field of a kind and name replaces an earlier one.
template <class R>
TagTable<R> GetFieldTags(const RecordFields<R>& fields) {
  TagTable<R> t;
  auto single = [](const FieldSpec<R>*& slot, const FieldSpec<R>& f, const char* tag) {
    if (slot != nullptr) detail::DuplicateSingleField(tag);
    slot = &f;
  };
  for (const FieldSpec<R>& f : fields) {
    switch (f.Kind) {
      case FieldKind::Attr: t.Attributes.insert_or_assign(f.Name, &f); break;
      case FieldKind::Optional:
        t.Attributes.insert_or_assign(f.Name, &f);
        t.Optional.push_back(f.Name);
        break;
      case FieldKind::Block: t.Blocks.insert_or_assign(f.Name, &f); break;
      case FieldKind::Label: t.Labels.push_back(&f); break;
      case FieldKind::Remain: single(t.Remain, f, "remain"); break;
      case FieldKind::Body: single(t.Body, f, "body"); break;
      case FieldKind::DefRange: single(t.DefRange, f, "def_range"); break;
      case FieldKind::TypeRange: single(t.TypeRange, f, "type_range"); break;
      case FieldKind::LabelRange: t.LabelRanges.insert_or_assign(f.Name, &f); break;
      case FieldKind::AttrRange: t.AttrRanges.insert_or_assign(f.Name, &f); break;
      case FieldKind::AttrNameRange: t.AttrNameRanges.insert_or_assign(f.Name, &f); break;
      case FieldKind::AttrValueRange: t.AttrValueRanges.insert_or_assign(f.Name, &f); break;
    }
  }
  std::sort(t.Optional.begin(), t.Optional.end());
  return t;
}

}  // namespace ovpolicy::vyr::vyrdecode

// The operations the field builders install.
#include "vyr/vyrdecode/decode_body.h"  // IWYU pragma: export
