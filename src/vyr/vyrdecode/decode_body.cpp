/*
 * Fills records from configuration bodies without knowing their C++ type: the code here sees a
 * record as a void pointer and reaches its members through field entries and their operations.
 * Field entries are first sorted by kind into a tag table, from which MakeRecordInfo derives the
 * schema and the name-ordered slots. DecodeRecordBody checks a body against that schema and hands
 * each slot its attribute or blocks. DecodeRecordBlock wraps it for one block, adding the stack
 * check, labels and ranges. Problems in the input become diagnostics and decoding goes on, while a
 * wrongly declared record throws.
 */
#include "vyr/vyrdecode/decode_body.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "value/error.h"
#include "value/type.h"
#include "value/value.h"
#include "vyr/stack_depth.h"
#include "vyr/static_expr.h"
#include "vyr/vyrdecode/record.h"

namespace ovpolicy::vyr::vyrdecode::detail {

CheckedContent CheckBody(const vyr::Body& body, const vyr::BodySchema& schema, bool partial) {
  if (partial) {
    vyr::PartialContentResult r = body.PartialContent(schema);
    return CheckedContent{std::move(r.Content), std::move(r.Remain), std::move(r.Diags)};
  }
  vyr::ContentResult r = body.Content(schema);
  return CheckedContent{std::move(r.Content), nullptr, std::move(r.Diags)};
}

// The caller passes the first two blocks of the type, so a third one gets no diagnostic of its
// own.
vyr::DiagnosticPtr DuplicateBlock(const std::string& type, const vyr::Block& first,
                                  const vyr::Block& second) {
  return vyr::MakeDiagnostic(vyr::DiagError, "Duplicate " + type + " block",
                             "Only one " + type + " block is allowed. Another was defined at " +
                                 first.DefRange.String() + ".",
                             second.DefRange);
}

vyr::DiagnosticPtr BlockTooDeep(const vyr::Block& block) {
  return vyr::MakeDiagnostic(vyr::DiagError, "Nesting too deep",
                             "This " + block.Type +
                                 " block is nested too deeply to be decoded. Split this construct "
                                 "into smaller parts.",
                             block.DefRange);
}

vyr::DiagnosticPtr MissingBlock(const std::string& type, const vyr::Range& missing) {
  return vyr::MakeDiagnostic(vyr::DiagError, "Missing " + type + " block",
                             "A " + type + " block is required.", missing);
}

// Gives an absent expression field something that can be evaluated, so its reader gets a null
// value instead of a null pointer.
vyr::ExpressionPtr MissingExpression(const vyr::Range& missing) {
  return vyr::StaticExpr(value::NullVal(value::ValueType::Dynamic()), missing);
}

namespace {

/// Throws the misuse error for a second field of a single kind ("remain", "body", ...).
[[noreturn]] void DuplicateSingleField(const char* tag) {
  // A repeated tag is a mistake in the record's declaration, not in the decoded input, hence an
  // exception and not a diagnostic.
  throw value::MisuseError(std::string("only one '") + tag + "' tag is permitted");
}

}  // namespace

// The cast is unchecked: the member must really be a std::string, which is up to whoever binds
// this operation to a field.
void StoreLabel(void* member, const std::string& label) {
  *static_cast<std::string*>(member) = label;
}

void StoreRange(void* member, const vyr::Range& range) {
  *static_cast<vyr::Range*>(member) = range;
}

// The table keeps the address of the entry, not a copy, so the entry must outlive the table.
void AddFieldTag(TagTable& t, const FieldEntry& f) {
  auto single = [&f](const FieldEntry*& slot, const char* tag) {
    if (slot != nullptr) DuplicateSingleField(tag);
    slot = &f;
  };
  switch (f.Kind) {
    // A later field of the same name replaces an earlier one here, unlike the single kinds below,
    // which throw.
    case FieldKind::Attr: t.Attributes.insert_or_assign(f.Name, &f); break;
    case FieldKind::Optional:
      // An optional field is an attribute like the others; the extra name in the optional list
      // just stops the schema from requiring it.
      t.Attributes.insert_or_assign(f.Name, &f);
      t.Optional.push_back(f.Name);
      break;
    case FieldKind::Block: t.Blocks.insert_or_assign(f.Name, &f); break;
    // Labels have no key: their order here decides which label of a block each one receives.
    case FieldKind::Label: t.Labels.push_back(&f); break;
    case FieldKind::Remain: single(t.Remain, "remain"); break;
    case FieldKind::Body: single(t.Body, "body"); break;
    case FieldKind::DefRange: single(t.DefRange, "def_range"); break;
    case FieldKind::TypeRange: single(t.TypeRange, "type_range"); break;
    case FieldKind::LabelRange: t.LabelRanges.insert_or_assign(f.Name, &f); break;
    case FieldKind::AttrRange: t.AttrRanges.insert_or_assign(f.Name, &f); break;
    case FieldKind::AttrNameRange: t.AttrNameRanges.insert_or_assign(f.Name, &f); break;
    case FieldKind::AttrValueRange: t.AttrValueRanges.insert_or_assign(f.Name, &f); break;
  }
}

void FinishFieldTags(TagTable& t) { std::sort(t.Optional.begin(), t.Optional.end()); }

RecordInfo MakeRecordInfo(TagTable tags) {
  RecordInfo info{std::move(tags), {}, {}, {}, {}};
  // The parameter has been moved from, so the tags are read in their new place. Slots point at
  // keys inside these maps. Moving the maps keeps such pointers valid, but a copied RecordInfo
  // would still point into the one it came from.
  const TagTable& t = info.Tags;
  ImpliedSchema& s = info.Schema;
  for (const auto& [name, f] : t.Attributes) {
    // Either reason is enough to drop the requirement: a field type that can be absent, or the
    // optional tag.
    bool required = !f->CanBeAbsent && !t.IsOptional(name);
    s.Schema.Attributes.push_back(vyr::AttributeSchema{name, required});
  }
  for (const auto& [type, f] : t.Blocks) {
    // Asks for the nested record's label names, not its RecordInfo. A record that holds blocks of
    // its own type would otherwise re-enter the initialization that is running now.
    s.Schema.Blocks.push_back(vyr::BlockHeaderSchema{type, f->Ops->BlockLabelNames()});
  }
  // Without a remain field, nothing could take the leftovers, so the full check is used.
  s.Partial = t.Remain != nullptr;
  auto rangeOf = [](const std::map<std::string, const FieldEntry*>& fields,
                    const std::string& name) -> const FieldEntry* {
    auto it = fields.find(name);
    return it == fields.end() ? nullptr : it->second;
  };
  // A range field whose name matches no attribute field gets no slot and is therefore never set.
  for (const auto& [name, f] : t.Attributes) {
    info.Attributes.push_back(AttributeSlot{&name, f, rangeOf(t.AttrRanges, name),
                                            rangeOf(t.AttrNameRanges, name),
                                            rangeOf(t.AttrValueRanges, name)});
  }
  for (const FieldEntry* label : t.Labels) {
    info.Labels.push_back(LabelSlot{label, rangeOf(t.LabelRanges, label->Name)});
  }
  // Map order makes this list sorted by type, which the binary search in DecodeRecordBody relies
  // on.
  for (const auto& [type, f] : t.Blocks) info.Blocks.push_back(BlockSlot{&type, f});
  return info;
}

vyr::Diagnostics DecodeRecordBody(const vyr::BodyPtr& body, const vyr::EvalContext* ctx,
                                  const RecordInfo& info, void* record) {
  const TagTable& t = info.Tags;
  CheckedContent checked = CheckBody(*body, info.Schema.Schema, info.Schema.Partial);
  vyr::Diagnostics diags = checked.Diags;
  // Errors alone do not stop the decoding: as long as there is content, what passed the check is
  // still decoded. Without content the record stays untouched.
  if (!checked.Content) return diags;
  const vyr::BodyContent& content = *checked.Content;

  // This field gets the body as passed in, including what the schema consumed.
  if (t.Body != nullptr) {
    diags.Extend(t.Body->Ops->DecodeBody(t.Body->MemberOf(record), body, ctx));
  }
  if (t.Remain != nullptr && checked.Remain) {
    diags.Extend(t.Remain->Ops->DecodeBody(t.Remain->MemberOf(record), checked.Remain, ctx));
  }

  // The body's range for what is missing, asked for once.
  std::optional<vyr::Range> missingRange;
  auto missing = [&]() -> const vyr::Range& {
    if (!missingRange) missingRange = body->MissingItemRange();
    return *missingRange;
  };
  // Accepts a null field, so slots without a range field need no check at the call.
  auto setRange = [record](const FieldEntry* f, const vyr::Range& range) {
    if (f != nullptr) f->Ops->SetRange(f->MemberOf(record), range);
  };
  // Both the fields and the content's attributes are in name order: one pass over the two.
  auto found = content.Attributes.begin();
  const auto contentEnd = content.Attributes.end();
  // With fields cond, source, strict and content source, strict: cond sorts before source, so it
  // is missing and the content position stays. Source matches; strict then steps past source and
  // matches.
  for (const AttributeSlot& slot : info.Attributes) {
    const std::string& name = *slot.Name;
    const FieldEntry& f = *slot.Field;
    int order = 1;
    while (found != contentEnd && (order = found->first.compare(name)) < 0) ++found;
    if (found == contentEnd || order != 0) {
      f.Ops->MissingAttr(f.MemberOf(record), missing());
      continue;
    }
    const vyr::Attribute& attr = *found->second;
    // Ranges are stored before the value is decoded, so they are set even if decoding fails.
    setRange(slot.Range, attr.Range);
    setRange(slot.NameRange, attr.NameRange);
    if (slot.ValueRange != nullptr) setRange(slot.ValueRange, attr.Expr->Range());
    diags.Extend(f.Ops->DecodeAttr(f.MemberOf(record), found->second, ctx));
  }

  const std::size_t fields = info.Blocks.size();
  auto decodeBlocks = [&](std::size_t f, std::span<const vyr::Block* const> blocks) {
    const BlockSlot& slot = info.Blocks[f];
    diags.Extend(slot.Field->Ops->DecodeBlocks(slot.Field->MemberOf(record), *slot.Type, blocks,
                                               ctx, missing()));
  };
  if (content.Blocks.empty()) {
    // Fields are still called with no blocks, because a required single block must report that it
    // is missing.
    for (std::size_t f = 0; f < fields; ++f) decodeBlocks(f, {});
    return diags;
  }
  // The blocks of each field in their order: the content's blocks placed by the position of
  // their field (a counting sort), each field then taking its stretch.
  std::vector<std::size_t> fieldOf(content.Blocks.size(), fields);
  // For fields rule, settings and blocks rule, settings, rule, rule, counting gives 0, 3, 1 and
  // summing gives 0, 3, 4: rules take places 0 to 2, settings place 3.
  std::vector<std::size_t> starts(fields + 1, 0);
  for (std::size_t b = 0; b < content.Blocks.size(); ++b) {
    const std::string& type = content.Blocks[b]->Type;
    // Blocks of one type mostly follow each other.
    std::size_t at = b > 0 ? fieldOf[b - 1] : fields;
    // The search is skipped when the type repeats. The value of fields means that no field takes
    // the block.
    if (at == fields || *info.Blocks[at].Type != type) {
      auto it = std::lower_bound(
          info.Blocks.begin(), info.Blocks.end(), type,
          [](const BlockSlot& slot, const std::string& name) { return *slot.Type < name; });
      at = it != info.Blocks.end() && *it->Type == type
               ? static_cast<std::size_t>(it - info.Blocks.begin())
               : fields;
    }
    fieldOf[b] = at;
    // Counted one place further on, so that the sums below give where each stretch starts.
    if (at != fields) ++starts[at + 1];
  }
  for (std::size_t f = 0; f < fields; ++f) starts[f + 1] += starts[f];
  // Bare pointers suffice, as the checked content owns the blocks until this function returns.
  std::vector<const vyr::Block*> placed(starts[fields]);
  // A separate copy advances while placing; starts must stay intact to give the stretch lengths
  // below.
  std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
  for (std::size_t b = 0; b < content.Blocks.size(); ++b) {
    if (fieldOf[b] != fields) placed[next[fieldOf[b]]++] = content.Blocks[b].get();
  }
  for (std::size_t f = 0; f < fields; ++f) {
    decodeBlocks(f, std::span<const vyr::Block* const>(placed.data() + starts[f],
                                                       starts[f + 1] - starts[f]));
  }
  return diags;
}

vyr::Diagnostics DecodeRecordBlock(const vyr::Block& block, const vyr::EvalContext* ctx,
                                   const RecordInfo& (*info)(), void* record) {
  // Checked before anything else, since each nested block comes through here again and goes deeper
  // into the stack.
  if (vyr::StackNearlyExhausted()) {
    vyr::Diagnostics tooDeep;
    tooDeep.Append(BlockTooDeep(block));
    return tooDeep;
  }
  const RecordInfo& i = info();
  vyr::Diagnostics diags = DecodeRecordBody(block.Body, ctx, i, record);
  const TagTable& t = i.Tags;
  // Labels pair up by position. The bound on both sides covers a block with fewer labels than the
  // record declares.
  for (std::size_t n = 0; n < i.Labels.size() && n < block.Labels.size(); ++n) {
    const FieldEntry& label = *i.Labels[n].Field;
    label.Ops->SetLabel(label.MemberOf(record), block.Labels[n]);
    const FieldEntry* range = i.Labels[n].Range;
    if (range != nullptr && n < block.LabelRanges.size()) {
      range->Ops->SetRange(range->MemberOf(record), block.LabelRanges[n]);
    }
  }
  if (t.TypeRange != nullptr) {
    t.TypeRange->Ops->SetRange(t.TypeRange->MemberOf(record), block.TypeRange);
  }
  if (t.DefRange != nullptr) {
    t.DefRange->Ops->SetRange(t.DefRange->MemberOf(record), block.DefRange);
  }
  return diags;
}

}  // namespace ovpolicy::vyr::vyrdecode::detail
