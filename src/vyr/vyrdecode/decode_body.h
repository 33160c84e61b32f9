// Decoding bodies into records and text-keyed maps, and the body schema a record implies.
#pragma once

// Thread-safety: safe from any thread; each call writes only the record it is given.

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
#include "vyr/vyrdecode/decode_expression.h"
#include "vyr/vyrdecode/record.h"

namespace ovpolicy::vyr::vyrdecode {

/// The body schema a record type implies, and whether it is partial (the record has a remain
/// field).
struct ImpliedSchema {
  vyr::BodySchema Schema;
  bool Partial = false;
};

namespace detail {

/// What checking a body against a schema gave.
struct CheckedContent {
  std::shared_ptr<const vyr::BodyContent> Content;
  vyr::BodyPtr Remain;  // set only for a partial check
  vyr::Diagnostics Diags;
};

/// `PartialContent` of `body` when `partial`, else `Content`.
CheckedContent CheckBody(const vyr::Body& body, const vyr::BodySchema& schema, bool partial);

/// "Duplicate %s block" against `second`, naming where `first` was defined.
vyr::DiagnosticPtr DuplicateBlock(const std::string& type, const vyr::Block& first,
                                  const vyr::Block& second);

/// "Nesting too deep" at `block`'s definition: the decoding thread has no stack left for it.
vyr::DiagnosticPtr BlockTooDeep(const vyr::Block& block);

/// "Missing %s block" at `missing`.
vyr::DiagnosticPtr MissingBlock(const std::string& type, const vyr::Range& missing);

/// The expression an absent expression field receives: a null of the dynamic type at `missing`.
vyr::ExpressionPtr MissingExpression(const vyr::Range& missing);

/// An attribute field with the range fields of the same attribute (null where there is none).
struct AttributeSlot {
  const std::string* Name = nullptr;
  const FieldEntry* Field = nullptr;
  const FieldEntry* Range = nullptr;
  const FieldEntry* NameRange = nullptr;
  const FieldEntry* ValueRange = nullptr;
};

/// A block field and the type of its blocks.
struct BlockSlot {
  const std::string* Type = nullptr;
  const FieldEntry* Field = nullptr;
};

/// A label field with the range field of the same label (null where there is none).
struct LabelSlot {
  const FieldEntry* Field = nullptr;
  const FieldEntry* Range = nullptr;
};

/// A record type's field table, built once, with the tags and the body schema derived from it.
struct RecordInfo {
  TagTable Tags;
  ImpliedSchema Schema;
  /// The attribute fields in name order, each with its range fields.
  std::vector<AttributeSlot> Attributes;
  /// The label fields in declaration order, each with its range field.
  std::vector<LabelSlot> Labels;
  /// The block fields in type order.
  std::vector<BlockSlot> Blocks;
};

/// The field table of record type R, built on first use.
template <BodyRecord R>
const RecordFields<R>& FieldsOf() {
  static const RecordFields<R> fields = R::DecodeFields();
  return fields;
}

/// The tags of `tags`' table and the schema they imply (the label names of nested records
/// read through their own field tables).
RecordInfo MakeRecordInfo(TagTable tags);

/// What the decoder knows of record type R, built on first use. A table that cannot be built
/// throws on every use.
template <BodyRecord R>
const RecordInfo& InfoOf() {
  static const RecordInfo info = MakeRecordInfo(GetFieldTags(FieldsOf<R>()));
  return info;
}

/// Checks `body` against the record's schema and fills `record` (a record of the type `info`
/// describes): the whole and the remaining body, attributes and their ranges, nested blocks.
vyr::Diagnostics DecodeRecordBody(const vyr::BodyPtr& body, const vyr::EvalContext* ctx,
                                  const RecordInfo& info, void* record);

/// Decodes one block into `record`: its body, then its labels and ranges. On a nearly used-up
/// stack the block is reported and left undecoded (`info` is not asked for).
vyr::Diagnostics DecodeRecordBlock(const vyr::Block& block, const vyr::EvalContext* ctx,
                                   const RecordInfo& (*info)(), void* record);

template <class T>
vyr::Diagnostics DecodeBodyToMap(const vyr::BodyPtr& body, const vyr::EvalContext* ctx,
                                 std::map<std::string, T>& out);

template <BodyRecord R>
vyr::Diagnostics DecodeBodyToRecord(const vyr::BodyPtr& body, const vyr::EvalContext* ctx, R& rec) {
  return DecodeRecordBody(body, ctx, InfoOf<R>(), &rec);
}

/// Decodes one block into a record. Nested blocks decode recursively: on a nearly used-up
/// stack the block is reported and left undecoded.
template <BodyRecord E>
vyr::Diagnostics DecodeBlock(const vyr::Block& block, const vyr::EvalContext* ctx, E& elem) {
  return DecodeRecordBlock(block, ctx, &InfoOf<E>, &elem);
}

}  // namespace detail

/// The body schema that record type R implies: its attributes sorted by name (required unless
/// the field can be absent or is tagged optional), its block types sorted by name with the
/// label names of their records.
template <BodyRecord R>
ImpliedSchema ImpliedBodySchema() {
  return detail::InfoOf<R>().Schema;
}

/// Checks `body` against the schema `target`'s type implies and fills `target`: attributes,
/// nested blocks, labels, ranges, the remaining and the whole body. Fields whose items are
/// absent or fail keep what they held. Returns the body check's diagnostics and those of
/// decoding.
template <BodyRecord R>
vyr::Diagnostics DecodeBody(const vyr::BodyPtr& body, const vyr::EvalContext* ctx, R& target) {
  return detail::DecodeBodyToRecord(body, ctx, target);
}

/// Reads `body` as attributes only into a new map that replaces `target`: each element holds
/// the attribute (`std::shared_ptr<const vyr::Attribute>`), its expression, or its decoded
/// value. Returns the diagnostics of `JustAttributes`, then of the elements.
template <class T>
vyr::Diagnostics DecodeBody(const vyr::BodyPtr& body, const vyr::EvalContext* ctx,
                            std::map<std::string, T>& target) {
  return detail::DecodeBodyToMap(body, ctx, target);
}

// The operations of the field builders (declared in record.h).

/// Stores attribute `attr` into an attribute field.
template <class M>
vyr::Diagnostics DecodeAttrInto(const std::shared_ptr<const vyr::Attribute>& attr,
                                const vyr::EvalContext* ctx, M& out) {
  if constexpr (std::is_same_v<M, std::shared_ptr<const vyr::Attribute>>) {
    out = attr;
    return {};
  } else if constexpr (std::is_same_v<M, vyr::ExpressionPtr>) {
    out = attr->Expr;
    return {};
  } else {
    return DecodeExpression(*attr->Expr, ctx, out);
  }
}

/// What an attribute field keeps when its attribute is absent: expression fields get a null.
template <class M>
void MissingAttrInto(const vyr::Range& missing, M& out) {
  if constexpr (std::is_same_v<M, vyr::ExpressionPtr>) out = detail::MissingExpression(missing);
}

/// Decodes the blocks of type `type` into a block field.
template <class M>
vyr::Diagnostics DecodeBlocksInto(const std::string& type,
                                  std::span<const vyr::Block* const> blocks,
                                  const vyr::EvalContext* ctx, const vyr::Range& missing, M& out) {
  vyr::Diagnostics diags;
  if constexpr (detail::IsVector<M>::value) {
    using Elem = typename M::value_type;
    if (blocks.empty()) return diags;
    if (out.empty()) out.resize(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (i >= out.size()) out.emplace_back();
      if constexpr (detail::IsOptional<Elem>::value) {
        if (!out[i]) out[i].emplace();
        diags.Extend(detail::DecodeBlock(*blocks[i], ctx, *out[i]));
      } else {
        diags.Extend(detail::DecodeBlock(*blocks[i], ctx, out[i]));
      }
    }
    out.resize(blocks.size());
  } else {
    if (blocks.size() > 1) {
      diags.Append(detail::DuplicateBlock(type, *blocks[0], *blocks[1]));
      return diags;
    }
    if constexpr (detail::IsOptional<M>::value) {
      if (blocks.empty()) return diags;
      if (!out) out.emplace();
      diags.Extend(detail::DecodeBlock(*blocks[0], ctx, *out));
    } else {
      if (blocks.empty()) {
        diags.Append(detail::MissingBlock(type, missing));
        return diags;
      }
      diags.Extend(detail::DecodeBlock(*blocks[0], ctx, out));
    }
  }
  return diags;
}

/// The label names of record type E, in declaration order.
template <BodyRecord E>
std::vector<std::string> LabelNamesOf() {
  std::vector<std::string> names;
  for (const FieldEntry& f : detail::FieldsOf<E>()) {
    if (f.Kind == FieldKind::Label) names.push_back(f.Name);
  }
  return names;
}

/// Stores or decodes `body` into a remain or body field.
template <class M>
vyr::Diagnostics DecodeBodyFieldInto(const vyr::BodyPtr& body, const vyr::EvalContext* ctx,
                                     M& out) {
  if constexpr (std::is_same_v<M, vyr::BodyPtr>) {
    out = body;
    return {};
  } else if constexpr (std::is_same_v<M, vyr::Attributes>) {
    vyr::AttributesResult r = body->JustAttributes();
    out = std::move(r.Attributes);
    return r.Diags;
  } else if constexpr (detail::IsTextMap<M>::value) {
    return detail::DecodeBodyToMap(body, ctx, out);
  } else {
    return detail::DecodeBodyToRecord(body, ctx, out);
  }
}

namespace detail {

template <class T>
vyr::Diagnostics DecodeBodyToMap(const vyr::BodyPtr& body, const vyr::EvalContext* ctx,
                                 std::map<std::string, T>& out) {
  vyr::AttributesResult r = body->JustAttributes();
  vyr::Diagnostics diags = r.Diags;
  std::map<std::string, T> fresh;
  for (const auto& [name, attr] : r.Attributes) {
    T elem{};
    diags.Extend(DecodeAttrInto(attr, ctx, elem));
    fresh.emplace(name, std::move(elem));
  }
  out = std::move(fresh);
  return diags;
}

}  // namespace detail

}  // namespace ovpolicy::vyr::vyrdecode
