/*
 * Splits the properties of a JSON value into attributes and blocks as a caller's schema directs.
 * PartialContentOf does the shared work: it looks up each property name, builds an attribute or
 * hands the value to BlockUnpacker, and finally checks the required arguments. PartialContent asks
 * it for a body holding the rest, while Content asks for the list of unmatched properties and
 * turns them into errors. JustAttributes works without a schema, on a single object. Problems are
 * gathered as diagnostics beside whatever could still be read, so a result with errors can hold
 * usable content too.
 */
#include "vyr/json/body.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "unicode/quote.h"
#include "unicode/suggest.h"
#include "value/value.h"
#include "vyr/json/expression.h"

namespace ovpolicy::vyr::json {
namespace {

// The properties that make up a body, with the diagnostics of reading them.
struct Collected {
  // These point into the node that was read, so that node has to outlive the collection.
  std::vector<const ObjectAttr*> Attrs;
  vyr::Diagnostics Diags;
};

vyr::DiagnosticPtr WrongType(std::string detail, const vyr::Range& subject) {
  return vyr::MakeDiagnostic(vyr::DiagError, "Incorrect JSON value type", std::move(detail),
                             subject);
}

// `labelName` is the label being read, or null when reading arguments and child blocks.
Collected CollectDeepAttrs(const Node& node, const std::string* labelName) {
  Collected out;
  switch (node.Kind()) {
    case NodeKind::Object: {
      const auto& attrs = static_cast<const ObjectVal&>(node).Attrs;
      out.Attrs.reserve(attrs.size());
      attrs.ForEach([&](const ObjectAttr& a) { out.Attrs.push_back(&a); });
      break;
    }
    case NodeKind::Array:
      // A bad element costs one error and the others are still read: [{"a": 1}, 5, {"b": 2}] gives
      // a, b and one diagnostic. Names repeated across elements are all kept, as duplicates are
      // for the caller to judge. A null element is an error, unlike a null in place of the whole
      // array.
      for (const NodePtr& elem : static_cast<const ArrayVal&>(node).Values) {
        if (const ObjectVal* obj = AsObject(elem)) {
          for (const ObjectAttr& a : obj->Attrs) out.Attrs.push_back(&a);
          continue;
        }
        out.Diags.Append(
            WrongType(labelName == nullptr
                          ? "A JSON object is required here, to define arguments and child blocks."
                          : "A JSON object is required here, to specify " + *labelName +
                                " labels for this block.",
                      elem->StartRange()));
      }
      break;
    // Null gives no properties and no error here. Where a label is still to be read, Unpack
    // reports the empty result as a missing label.
    case NodeKind::Null: break;
    default:
      out.Diags.Append(WrongType(
          labelName == nullptr
              ? "Either a JSON object or JSON array of objects is required here, to define "
                "arguments and child blocks."
              : "Either a JSON object or JSON array of objects is required here, to specify " +
                    *labelName + " labels for this block.",
          node.StartRange()));
      break;
  }
  return out;
}

std::shared_ptr<const vyr::Attribute> MakeAttribute(std::string_view name, const ObjectAttr& prop,
                                                    const vyr::FileName& file) {
  auto attr = std::make_shared<vyr::Attribute>();
  attr->Name = name;
  attr->Expr = Expression::New(prop.Value);
  attr->NameRange = prop.NameRangeIn(file);
  // Runs from the property name through its value; AlreadySet prints this range when a second
  // definition turns up.
  attr->Range = vyr::RangeBetween(attr->NameRange, prop.Value->Range());
  return attr;
}

std::shared_ptr<const vyr::Block> MakeBlock(const std::string& type, const vyr::Range& typeRange,
                                            const std::vector<std::string>& labels,
                                            const std::vector<vyr::Range>& labelRanges,
                                            NodePtr body, const vyr::Range& defRange) {
  auto block = std::make_shared<vyr::Block>();
  block->Type = type;
  block->Labels = labels;
  // The nested body starts with no hidden names. The value's kind is not checked here, so a wrong
  // one is reported only when the block's body is read.
  block->Body = std::make_shared<const Body>(std::move(body));
  block->DefRange = defRange;
  block->TypeRange = typeRange;
  block->LabelRanges = labelRanges;
  return block;
}

// Reads the blocks of one block-type property: one object level per label still to read
// (recursion is bounded by the schema's label count), then the block bodies.
struct BlockUnpacker {
  const std::string& type;
  const vyr::Range& typeRange;
  const std::vector<std::string>& labelNames;
  // A stack of the labels on the path from the outermost level to the current one, kept in step
  // with labelRanges. At the level of the block bodies it holds one entry per label name, and each
  // block made there takes its own copy.
  std::vector<std::string> labels;
  std::vector<vyr::Range> labelRanges;
  vyr::Blocks& dest;
  vyr::Diagnostics& diags;

  // With the label names type and name, {"t": {"n": [{}, {}]}} is read as t at index 0 and n at
  // index 1; index 2 equals the label count, so the array there gives two blocks, both labelled t,
  // n.
  void Unpack(const NodePtr& val, std::size_t labelIndex) {
    if (labelIndex < labelNames.size()) {
      Collected c = CollectDeepAttrs(*val, &labelNames[labelIndex]);
      diags.Extend(c.Diags);
      // Reached for null, {} and []. A value of the wrong kind also ends here, and so gives two
      // diagnostics: the type error added above and this one.
      if (c.Attrs.empty()) {
        diags.Append(vyr::MakeDiagnostic(
            vyr::DiagError, "Missing block label",
            "At least one object property is required, whose name represents the " + type +
                " block's " + labelNames[labelIndex] + ".",
            val->StartRange()));
        return;
      }
      const vyr::FileName file = val->Range().Filename;
      for (const ObjectAttr* prop : c.Attrs) {
        labels.emplace_back(prop->Name);
        labelRanges.push_back(prop->NameRangeIn(file));
        Unpack(prop->Value, labelIndex + 1);
        // Both pops must follow the recursive call, or the next property at this level would
        // inherit its sibling's labels.
        labels.pop_back();
        labelRanges.pop_back();
      }
      return;
    }
    switch (val->Kind()) {
      // Null gives no block and no error, just as an empty array does.
      case NodeKind::Null: return;
      case NodeKind::Object:
        dest.push_back(MakeBlock(type, typeRange, labels, labelRanges, val, val->StartRange()));
        return;
      case NodeKind::Array: {
        const auto& arr = static_cast<const ArrayVal&>(*val);
        for (const NodePtr& elem : arr.Values) {
          // Elements are wrapped whatever their kind, so a null element still counts as a block,
          // one with an empty body. All blocks of an array share the opening bracket as their
          // definition range, whereas a single object uses its own start.
          dest.push_back(MakeBlock(type, typeRange, labels, labelRanges, elem, arr.OpenRange()));
        }
        return;
      }
      default:
        diags.Append(WrongType(
            "Either a JSON object or a JSON array is required, representing the contents of "
            "one or more " +
                unicode::Quote(type) + " blocks.",
            val->StartRange()));
        return;
    }
  }
};

// Finds the schema entry named like a property, the later of two with one name. A small schema
// (the usual case) is searched in place; a large one through an index built once per read.
template <class Entry, const std::string Entry::*kName>
class SchemaLookup {
 public:
  // Keeps a reference to the entries and pointers into them, so the schema must stay alive and
  // unchanged while the lookup is in use. Assigning through the index lets a later entry replace
  // an earlier one of the same name, which the linear search matches by running from the back.
  explicit SchemaLookup(const std::vector<Entry>& entries) : entries_(entries) {
    if (entries.size() <= kLinearUpTo) return;
    for (const Entry& e : entries) index_[e.*kName] = &e;
  }

  const Entry* Find(std::string_view name) const {
    // Must be the same test as in the constructor: at 32 entries the index is left empty and the
    // scan is used, at 33 the index is filled.
    if (entries_.size() > kLinearUpTo) {
      auto it = index_.find(name);
      return it == index_.end() ? nullptr : it->second;
    }
    // Most names differ in length or first byte from most entries: test those first.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      const std::string& entry = (*it).*kName;
      // The test for an empty name has to come before the first bytes are compared, as an empty
      // view has no first byte to read.
      if (entry.size() == name.size() && (name.empty() || entry[0] == name[0]) && entry == name)
        return &*it;
    }
    return nullptr;
  }

 private:
  static constexpr std::size_t kLinearUpTo = 32;
  const std::vector<Entry>& entries_;
  std::map<std::string, const Entry*, std::less<>> index_;
};

// `earlier` is the definition that stays in force; `subject` is the name of the property being
// rejected.
vyr::DiagnosticPtr AlreadySet(std::string summary, std::string_view name,
                              const vyr::Attribute& earlier, const vyr::Range& subject,
                              bool withContext) {
  return vyr::MakeDiagnostic(vyr::DiagError, std::move(summary),
                             "The argument " + unicode::Quote(name) + " was already set at " +
                                 earlier.Range.String() + ".",
                             subject,
                             withContext ? std::optional<vyr::Range>(subject) : std::nullopt);
}

}  // namespace

vyr::PartialContentResult Body::PartialContent(const vyr::BodySchema& schema) const {
  return PartialContentOf(schema, nullptr);
}

vyr::PartialContentResult Body::PartialContentOf(const vyr::BodySchema& schema,
                                                 std::vector<const ObjectAttr*>* leftOut) const {
  vyr::PartialContentResult res;

  const bool withRemain = leftOut == nullptr;
  std::shared_ptr<std::set<std::string, std::less<>>> hidden;
  // The set starts as a copy because hidden_ is shared and must not change: adding to it directly
  // would alter what this body, and others holding the same set, still show.
  if (withRemain) {
    hidden = hidden_ != nullptr ? std::make_shared<std::set<std::string, std::less<>>>(*hidden_)
                                : std::make_shared<std::set<std::string, std::less<>>>();
  }
  auto content = std::make_shared<vyr::BodyContent>();
  content->MissingItemRange = MissingItemRange();

  // A name listed twice: the later entry counts.
  const SchemaLookup<vyr::AttributeSchema, &vyr::AttributeSchema::Name> attrSchemas(
      schema.Attributes);
  const SchemaLookup<vyr::BlockHeaderSchema, &vyr::BlockHeaderSchema::Type> blockSchemas(
      schema.Blocks);

  const vyr::FileName file = val_->Range().Filename;
  auto read = [&](const ObjectAttr& prop) {
    // Tests the names hidden before this call, not the set being filled. Otherwise a second "a"
    // would vanish without its duplicate error, and a second property of a block type would lose
    // its blocks.
    if (IsHidden(prop.Name)) return;
    // Attributes are tried first, so a name listed both as an attribute and as a block type is
    // read as an attribute.
    if (const vyr::AttributeSchema* attrSchema = attrSchemas.Find(prop.Name)) {
      const std::string& name = attrSchema->Name;
      // One search serves both the duplicate test and the insertion, as `at` is also the position
      // where a new name belongs.
      auto at = content->Attributes.lower_bound(name);
      if (at != content->Attributes.end() && at->first == name) {
        // The first definition wins: {"a": 1, "a": 2} keeps 1 and reports the second name.
        res.Diags.Append(
            AlreadySet("Duplicate argument", name, *at->second, prop.NameRangeIn(file), true));
        return;
      }
      content->Attributes.emplace_hint(at, name, MakeAttribute(name, prop, file));
      if (hidden) hidden->emplace(prop.Name);
      return;
    }
    if (const vyr::BlockHeaderSchema* blockSchema = blockSchemas.Find(prop.Name)) {
      // The braces matter: aggregate initialization keeps a range returned by value here alive as
      // long as `unpacker`, whose typeRange is a reference. With a constructor taking references,
      // it would dangle after this statement.
      BlockUnpacker unpacker{blockSchema->Type,
                             prop.NameRangeIn(file),
                             blockSchema->LabelNames,
                             {},
                             {},
                             content->Blocks,
                             res.Diags};
      unpacker.Unpack(prop.Value, 0);
      // Consumed even when unpacking failed or gave no block, so the name does not come up again
      // in the remaining body.
      if (hidden) hidden->emplace(prop.Name);
      return;
    }
    // Neither consumed nor hidden; a comment is no leftover.
    if (leftOut != nullptr && prop.Name != "//") leftOut->push_back(&prop);
  };
  // An object's properties are read in place; anything else is collected first.
  if (const ObjectVal* obj = AsObject(val_)) {
    obj->Attrs.ForEach(read);
  } else {
    Collected props = CollectDeepAttrs(*val_, nullptr);
    // This replaces the diagnostics, so it must come before `read`, which appends to them.
    res.Diags = std::move(props.Diags);
    for (const ObjectAttr* prop : props.Attrs) read(*prop);
  }

  // Only attributes set by this call count. One consumed by an earlier PartialContent is hidden,
  // so requiring it again on the remaining body reports it as missing.
  for (const vyr::AttributeSchema& a : schema.Attributes) {
    if (!a.Required || content->Attributes.count(a.Name) != 0) continue;
    res.Diags.Append(vyr::MakeDiagnostic(
        vyr::DiagError, "Missing required argument",
        "The argument " + unicode::Quote(a.Name) + " is required, but no definition was found.",
        content->MissingItemRange));
  }

  res.Content = std::move(content);
  // The rest is the same value with a longer list of hidden names; no property is copied or
  // removed.
  if (withRemain) res.Remain = std::make_shared<const Body>(val_, std::move(hidden));
  return res;
}

vyr::ContentResult Body::Content(const vyr::BodySchema& schema) const {
  // PartialContent, handing out the properties it left (its diagnostics cover reading them);
  // the body it would leave is not built.
  std::vector<const ObjectAttr*> left;
  vyr::PartialContentResult partial = PartialContentOf(schema, &left);
  vyr::ContentResult res{std::move(partial.Content), std::move(partial.Diags)};
  // Without leftovers there is nothing to suggest names for, so the list below is not built.
  if (left.empty()) return res;

  // The names to suggest: the schema's attributes not given (hidden before, or set by a
  // property now), then every block type, as blocks may repeat.
  std::vector<std::string> suggestions;
  for (const vyr::AttributeSchema& a : schema.Attributes) {
    // Given the attributes a and b and the block type res, a body that sets a and has a stray "zz"
    // leaves b and res as candidates.
    if (!IsHidden(a.Name) && res.Content->Attributes.count(a.Name) == 0)
      suggestions.push_back(a.Name);
  }
  for (const vyr::BlockHeaderSchema& b : schema.Blocks) suggestions.push_back(b.Type);
  for (const ObjectAttr* prop : left) {
    std::string suffix;
    if (std::string s = unicode::NameSuggestion(prop->Name, suggestions); !s.empty()) {
      suffix = " Did you mean " + unicode::Quote(s) + "?";
    }
    res.Diags.Append(vyr::MakeDiagnostic(
        vyr::DiagError, "Extraneous JSON object property",
        "No argument or block type is named " + unicode::Quote(prop->Name) + "." + suffix,
        prop->NameRange(), prop->NameRange()));
  }
  return res;
}

vyr::AttributesResult Body::JustAttributes() const {
  vyr::AttributesResult res;
  // Stricter than PartialContent: null and even an array of objects are errors here.
  const ObjectVal* obj = AsObject(val_);
  if (obj == nullptr) {
    res.Diags.Append(
        WrongType("A JSON object is required here, setting the arguments for this block.",
                  val_->StartRange()));
    return res;
  }
  const vyr::FileName& file = obj->SrcRange.Filename;
  for (const ObjectAttr& prop : obj->Attrs) {
    if (prop.Name == "//" || IsHidden(prop.Name)) continue;
    // Adds an empty slot that is filled at the end of the same pass, so a later duplicate finds a
    // complete attribute to refer to. As in PartialContentOf, the first definition is kept.
    auto [at, added] = res.Attributes.try_emplace(std::string(prop.Name));
    if (!added) {
      res.Diags.Append(AlreadySet("Duplicate attribute definition", prop.Name, *at->second,
                                  prop.NameRangeIn(file), false));
      continue;
    }
    at->second = MakeAttribute(prop.Name, prop, file);
  }
  return res;
}

vyr::Range Body::MissingItemRange() const {
  if (const ObjectVal* obj = AsObject(val_)) return obj->CloseRange;
  if (const ArrayVal* arr = AsArray(val_)) return arr->OpenRange();
  return val_->StartRange();
}

}  // namespace ovpolicy::vyr::json
