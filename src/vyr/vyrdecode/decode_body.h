// Decoding bodies into records and text-keyed maps, and the body schema a record implies.
#pragma once

// Thread-safety: safe from any thread; each call writes only the record it is given.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "value/value.h"
#include "vyr/body.h"
#include "vyr/diagnostic.h"
#include "vyr/eval_context.h"
#include "vyr/stack_depth.h"
#include "vyr/static_expr.h"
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

/// The blocks by type, each list in the blocks' order.
std::map<std::string, vyr::Blocks> GroupBlocks(const vyr::Blocks& blocks);

/// The expression an absent expression field receives: a null of the dynamic type at `missing`.
vyr::ExpressionPtr MissingExpression(const vyr::Range& missing);

/// The schema of a tag table.
template <class R>
ImpliedSchema SchemaOf(const TagTable<R>& t) {
  ImpliedSchema s;
  for (const auto& [name, f] : t.Attributes) {
    bool required = !f->CanBeAbsent && !t.IsOptional(name);
    s.Schema.Attributes.push_back(vyr::AttributeSchema{name, required});
  }
  for (const auto& [type, f] : t.Blocks) {
    s.Schema.Blocks.push_back(vyr::BlockHeaderSchema{type, f->BlockLabelNames()});
  }
  s.Partial = t.Remain != nullptr;
  return s;
}

template <class T>
vyr::Diagnostics DecodeBodyToMap(const vyr::BodyPtr& body, const vyr::EvalContext* ctx,
                                 std::map<std::string, T>& out);

template <BodyRecord R>
vyr::Diagnostics DecodeBodyToRecord(const vyr::BodyPtr& body, const vyr::EvalContext* ctx, R& rec) {
  const RecordFields<R>& fields = R::DecodeFields();
  TagTable<R> t = GetFieldTags(fields);
  ImpliedSchema s = SchemaOf(t);
  CheckedContent checked = CheckBody(*body, s.Schema, s.Partial);
  vyr::Diagnostics diags = checked.Diags;
  if (!checked.Content) return diags;
  const vyr::BodyContent& content = *checked.Content;

  if (t.Body != nullptr) diags.Extend(t.Body->DecodeBody(rec, body, ctx));
  if (t.Remain != nullptr && checked.Remain) {
    diags.Extend(t.Remain->DecodeBody(rec, checked.Remain, ctx));
  }

  auto setRange = [&rec](const std::map<std::string, const FieldSpec<R>*>& fields,
                         const std::string& name, const vyr::Range& range) {
    auto it = fields.find(name);
    if (it != fields.end()) it->second->SetRange(rec, range);
  };
  for (const auto& [name, f] : t.Attributes) {
    auto found = content.Attributes.find(name);
    if (found == content.Attributes.end()) {
      f->MissingAttr(rec, body->MissingItemRange());
      continue;
    }
    const vyr::Attribute& attr = *found->second;
    setRange(t.AttrRanges, name, attr.Range);
    setRange(t.AttrNameRanges, name, attr.NameRange);
    setRange(t.AttrValueRanges, name, attr.Expr->Range());
    diags.Extend(f->DecodeAttr(rec, found->second, ctx));
  }

  std::map<std::string, vyr::Blocks> byType = GroupBlocks(content.Blocks);
  const vyr::Blocks none;
  for (const auto& [type, f] : t.Blocks) {
    auto found = byType.find(type);
    const vyr::Blocks& blocks = found == byType.end() ? none : found->second;
    diags.Extend(f->DecodeBlocks(rec, blocks, ctx, body->MissingItemRange()));
  }
  return diags;
}

/// Decodes one block into a record: its body, then its labels and ranges. Nested blocks
/// decode recursively: on a nearly used-up stack the block is reported and left undecoded.
template <BodyRecord E>
vyr::Diagnostics DecodeBlock(const vyr::Block& block, const vyr::EvalContext* ctx, E& elem) {
  if (vyr::StackNearlyExhausted()) {
    vyr::Diagnostics tooDeep;
    tooDeep.Append(BlockTooDeep(block));
    return tooDeep;
  }
  vyr::Diagnostics diags = DecodeBodyToRecord(block.Body, ctx, elem);
  const RecordFields<E>& fields = E::DecodeFields();
  TagTable<E> t = GetFieldTags(fields);
  for (std::size_t i = 0; i < t.Labels.size() && i < block.Labels.size(); ++i) {
    t.Labels[i]->SetLabel(elem, block.Labels[i]);
    auto range = t.LabelRanges.find(t.Labels[i]->Name);
    if (range != t.LabelRanges.end() && i < block.LabelRanges.size()) {
      range->second->SetRange(elem, block.LabelRanges[i]);
    }
  }
  if (t.TypeRange != nullptr) t.TypeRange->SetRange(elem, block.TypeRange);
  if (t.DefRange != nullptr) t.DefRange->SetRange(elem, block.DefRange);
  return diags;
}

}  // namespace detail

/// The body schema that record type R implies: its attributes sorted by name (required unless
/// the field can be absent or is tagged optional), its block types sorted by name with the
/// label names of their records.
template <BodyRecord R>
ImpliedSchema ImpliedBodySchema() {
  const RecordFields<R>& fields = R::DecodeFields();
  return detail::SchemaOf(GetFieldTags(fields));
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
vyr::Diagnostics DecodeBlocksInto(const std::string& type, const vyr::Blocks& blocks,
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
  const RecordFields<E>& fields = E::DecodeFields();
  std::vector<std::string> names;
  for (const FieldSpec<E>& f : fields) {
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
