// Checking a native body against a schema: Content, PartialContent and JustAttributes.
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "unicode/quote.h"
#include "unicode/suggest.h"
#include "vyr/vyrsyntax/body_nodes.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

// The diagnostic for a block whose label count differs from the `n` its schema entry wants,
// or null when the count is right.
vyr::DiagnosticPtr LabelCountDiagnostic(const Block& block, const vyr::BlockHeaderSchema& entry) {
  const std::size_t n = entry.LabelNames.size();
  const std::size_t have = block.Labels.size();
  if (have == n) return nullptr;
  vyr::Range context = RangeBetween(block.TypeRange(), block.OpenBraceRange());
  if (have > n) {
    std::string detail = n == 0 ? "No labels are expected for " + block.Type + " blocks."
                                : "Only " + std::to_string(n) + " labels (" +
                                      JoinNames(entry.LabelNames) + ") are expected for " +
                                      block.Type + " blocks.";
    // The first surplus label; a block always has a range per label.
    vyr::Range subject = n < block.LabelSpans.size() ? block.LabelRange(n) : block.TypeRange();
    return vyr::MakeDiagnostic(vyr::DiagError, "Extraneous label for " + block.Type,
                               std::move(detail), subject, context);
  }
  return vyr::MakeDiagnostic(vyr::DiagError,
                             "Missing " + entry.LabelNames[have] + " for " + block.Type,
                             "All " + block.Type + " blocks must have " + std::to_string(n) +
                                 " labels (" + JoinNames(entry.LabelNames) + ").",
                             block.OpenBraceRange(), context);
}

}  // namespace

namespace {

// The hidden names of a body that has none.
const Body::HiddenNames& NoHiddenNames() {
  static const Body::HiddenNames* const none = new Body::HiddenNames();
  return *none;
}

}  // namespace

const std::set<std::string>& Body::HiddenAttrs() const {
  return (Rest ? Rest->Hidden : NoHiddenNames()).Attrs;
}

const std::set<std::string>& Body::HiddenBlocks() const {
  return (Rest ? Rest->Hidden : NoHiddenNames()).Blocks;
}

namespace {

// The schema entry for block type `type`, or null; a later entry for the same type wins.
const vyr::BlockHeaderSchema* BlockEntry(const vyr::BodySchema& schema, std::string_view type) {
  for (auto it = schema.Blocks.rbegin(); it != schema.Blocks.rend(); ++it) {
    if (it->Type == type) return &*it;
  }
  return nullptr;
}

// Whether `schema` names block type `type`.
bool NamesBlock(const vyr::BodySchema& schema, std::string_view type) {
  return BlockEntry(schema, type) != nullptr;
}

// What `schema` takes from `body`: the attributes and blocks it names that earlier schemas left,
// with the missing-argument and label diagnostics appended to `diags`, and in `named` the number
// of blocks whose type it names. The names the rest then hides are those `body` hides, the
// attributes taken and every block type of `schema`.
std::shared_ptr<vyr::BodyContent> TakeContent(const Body& body, const vyr::BodySchema& schema,
                                              vyr::Diagnostics& diags, std::size_t& named) {
  auto content = std::make_shared<vyr::BodyContent>();
  const std::set<std::string>& hidAttrs = body.HiddenAttrs();
  const Body& items = body.Items();
  for (const auto& attrS : schema.Attributes) {
    auto it = items.Attributes.Items.find(attrS.Name);
    // An attribute named twice in the schema is taken by its first entry: the slot made for
    // it is kept and filled only for an attribute the body has and does not hide.
    bool taken = it == items.Attributes.Items.end() || hidAttrs.count(attrS.Name) != 0;
    vyr::Attributes::iterator slot;
    if (!taken) {
      bool fresh = false;
      std::tie(slot, fresh) = content->Attributes.try_emplace(attrS.Name);
      taken = !fresh;
    }
    if (taken) {
      if (attrS.Required) {
        diags.Append(vyr::MakeDiagnostic(vyr::DiagError, "Missing required argument",
                                         "The argument " + unicode::Quote(attrS.Name) +
                                             " is required, but no definition was found.",
                                         body.MissingItemRange()));
      }
      continue;
    }
    slot->second = it->second->AsVYRAttribute();
  }

  const std::set<std::string>& hidBlocks = body.HiddenBlocks();
  std::size_t mislabelled = 0;  // blocks of a named type with the wrong number of labels
  for (const auto& block : items.Blocks.Items) {
    if (!hidBlocks.empty() && hidBlocks.count(block->Type.str()) != 0) continue;
    const vyr::BlockHeaderSchema* entry = BlockEntry(schema, block->Type);
    if (entry == nullptr) continue;
    if (auto d = LabelCountDiagnostic(*block, *entry)) {
      diags.Append(std::move(d));
      ++mislabelled;
      continue;
    }
    content->Blocks.push_back(block->AsVYRBlock());
  }
  named = content->Blocks.size() + mislabelled;
  content->MissingItemRange = body.MissingItemRange();
  return content;
}

}  // namespace

vyr::PartialContentResult Body::PartialContent(const vyr::BodySchema& schema) const {
  vyr::Diagnostics diags;
  std::size_t named = 0;
  std::shared_ptr<vyr::BodyContent> content = TakeContent(*this, schema, diags, named);

  std::set<std::string> hidAttrs = HiddenAttrs();
  for (const auto& [name, attr] : content->Attributes) hidAttrs.insert(name);
  std::set<std::string> hidBlocks = HiddenBlocks();
  for (const auto& blockS : schema.Blocks) hidBlocks.insert(blockS.Type);

  auto rest = std::make_shared<Body>();
  RestOf restOf{HiddenNames{std::move(hidAttrs), std::move(hidBlocks)}, nullptr, nullptr, {}, {}};
  // The rest reads the parsed body's own lists, which it keeps alive with their tree; only a
  // body outside any tree (one built by hand) has its lists copied.
  restOf.ItemsOf = Rest != nullptr && Rest->ItemsOf != nullptr ? Rest->ItemsOf : SharedNode(*this);
  if (restOf.ItemsOf == nullptr) {
    rest->Attributes = Attributes;
    rest->Blocks = Blocks;
    restOf.SrcRange = SrcRange();
    restOf.EndRange = EndRange();
  }
  // The lists point into this body's tree, which the rest keeps alive.
  restOf.TreeOwner = Arena() != nullptr ? Arena()->Owner()
                     : Rest != nullptr  ? Rest->TreeOwner
                                        : nullptr;
  rest->Rest = std::make_shared<const RestOf>(std::move(restOf));
  return vyr::PartialContentResult{std::move(content), std::move(rest), std::move(diags)};
}

vyr::ContentResult Body::Content(const vyr::BodySchema& schema) const {
  // What the rest of a partial content would hide, asked of the content itself: the full
  // content needs no rest body.
  vyr::Diagnostics diags;
  std::size_t named = 0;
  std::shared_ptr<vyr::BodyContent> content = TakeContent(*this, schema, diags, named);

  const Body& items = Items();
  const std::set<std::string>& hidden = HiddenAttrs();
  // Without hidden names, a content holding as many attributes as the body holds them all, and
  // a schema naming as many blocks as the body holds names them all: nothing is left to report.
  const bool attrsTaken =
      hidden.empty() && content->Attributes.size() == items.Attributes.Items.size();
  const bool blocksNamed = HiddenBlocks().empty() && named == items.Blocks.Items.size();
  // The table and the content's attributes are both in name order: the content's are passed
  // over alongside, with no lookup.
  auto taken = content->Attributes.begin();
  for (const auto& [stepName, attr] : items.Attributes.Items) {
    if (attrsTaken) break;
    const std::string_view key = stepName;
    while (taken != content->Attributes.end() && std::string_view(taken->first) < key) ++taken;
    if (taken != content->Attributes.end() && taken->first == key) continue;
    const std::string name(key);
    if (!hidden.empty() && hidden.count(name) != 0) continue;
    std::vector<std::string> candidates;
    for (const auto& attrS : schema.Attributes) {
      if (content->Attributes.count(attrS.Name) == 0) candidates.push_back(attrS.Name);
    }
    std::string suggestion;
    std::string near = unicode::NameSuggestion(name, candidates);
    if (!near.empty()) {
      suggestion = " Did you mean " + unicode::Quote(near) + "?";
    } else {
      for (const auto& blockS : schema.Blocks) {
        if (blockS.Type == name) {
          suggestion = " Did you mean to define a block of type " + unicode::Quote(name) + "?";
          break;
        }
      }
    }
    diags.Append(vyr::MakeDiagnostic(
        vyr::DiagError, "Unsupported argument",
        "An argument named " + unicode::Quote(name) + " is not expected here." + suggestion,
        attr->NameRange()));
  }

  // The schema's block types, listed only for a block it does not name.
  std::vector<std::string> blockTypes;
  for (const auto& block : items.Blocks.Items) {
    if (blocksNamed) break;
    if (NamesBlock(schema, block->Type) ||
        (!HiddenBlocks().empty() && HiddenBlocks().count(block->Type.str()) != 0)) {
      continue;
    }
    if (blockTypes.empty()) {
      for (const auto& blockS : schema.Blocks) blockTypes.push_back(blockS.Type);
    }
    std::string suggestion;
    std::string near = unicode::NameSuggestion(block->Type, blockTypes);
    if (!near.empty()) {
      suggestion = " Did you mean " + unicode::Quote(near) + "?";
    } else {
      for (const auto& attrS : schema.Attributes) {
        if (attrS.Name == block->Type) {
          suggestion = " Did you mean to define argument " + unicode::Quote(block->Type) +
                       "? If so, use the equals sign to assign it a value.";
          break;
        }
      }
    }
    diags.Append(vyr::MakeDiagnostic(
        vyr::DiagError, "Unsupported block type",
        "Blocks of type " + unicode::Quote(block->Type) + " are not expected here." + suggestion,
        block->TypeRange()));
  }

  return vyr::ContentResult{std::move(content), std::move(diags)};
}

vyr::AttributesResult Body::JustAttributes() const {
  vyr::AttributesResult res;
  const Body& items = Items();
  if (!items.Blocks.Items.empty()) {
    const Block& first = *items.Blocks.Items.front();
    res.Diags.Append(vyr::MakeDiagnostic(vyr::DiagError,
                                         "Unexpected " + unicode::Quote(first.Type) + " block",
                                         "Blocks are not allowed here.", first.TypeRange()));
  }
  const std::set<std::string>& hidden = HiddenAttrs();
  for (const auto& [stepName, attr] : items.Attributes.Items) {
    std::string name(stepName);
    if (!hidden.empty() && hidden.count(name) != 0) continue;
    // In name order, each after the last.
    res.Attributes.emplace_hint(res.Attributes.end(), std::move(name), attr->AsVYRAttribute());
  }
  return res;
}

}  // namespace ovpolicy::vyr::vyrsyntax
