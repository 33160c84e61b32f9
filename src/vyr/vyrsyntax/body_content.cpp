// Checking a native body against a schema: Content, PartialContent and JustAttributes.
#include <map>
#include <memory>
#include <string>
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
    vyr::Range subject = n < block.LabelRanges.size() ? block.LabelRanges[n] : block.TypeRange();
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
  return (Hidden ? *Hidden : NoHiddenNames()).Attrs;
}

const std::set<std::string>& Body::HiddenBlocks() const {
  return (Hidden ? *Hidden : NoHiddenNames()).Blocks;
}

vyr::PartialContentResult Body::PartialContent(const vyr::BodySchema& schema) const {
  auto content = std::make_shared<vyr::BodyContent>();
  std::set<std::string> hidAttrs = HiddenAttrs();
  std::set<std::string> hidBlocks = HiddenBlocks();
  vyr::Diagnostics diags;

  for (const auto& attrS : schema.Attributes) {
    auto it = Attributes.Items.find(attrS.Name);
    if (hidAttrs.count(attrS.Name) != 0 || it == Attributes.Items.end()) {
      if (attrS.Required) {
        diags.Append(vyr::MakeDiagnostic(vyr::DiagError, "Missing required argument",
                                         "The argument " + unicode::Quote(attrS.Name) +
                                             " is required, but no definition was found.",
                                         MissingItemRange()));
      }
      continue;
    }
    hidAttrs.insert(attrS.Name);
    content->Attributes[attrS.Name] = it->second->AsVYRAttribute();
  }

  // A later entry for the same type wins.
  std::map<std::string, const vyr::BlockHeaderSchema*> blockEntries;
  for (const auto& blockS : schema.Blocks) blockEntries[blockS.Type] = &blockS;

  for (const auto& block : Blocks.Items) {
    if (HiddenBlocks().count(block->Type) != 0) continue;
    auto it = blockEntries.find(block->Type);
    if (it == blockEntries.end()) continue;
    if (auto d = LabelCountDiagnostic(*block, *it->second)) {
      diags.Append(std::move(d));
      continue;
    }
    content->Blocks.push_back(block->AsVYRBlock());
  }

  for (const auto& blockS : schema.Blocks) hidBlocks.insert(blockS.Type);

  auto rest = std::make_shared<Body>();
  rest->Attributes = Attributes;
  rest->Blocks = Blocks;
  rest->SrcRange = SrcRange;
  rest->EndRange = EndRange;
  rest->Hidden =
      std::make_shared<const HiddenNames>(HiddenNames{std::move(hidAttrs), std::move(hidBlocks)});
  // The lists point into this body's tree, which the rest keeps alive.
  rest->TreeOwner = Arena() != nullptr ? Arena()->Owner() : TreeOwner;

  content->MissingItemRange = MissingItemRange();
  return vyr::PartialContentResult{std::move(content), std::move(rest), std::move(diags)};
}

vyr::ContentResult Body::Content(const vyr::BodySchema& schema) const {
  vyr::PartialContentResult partial = PartialContent(schema);
  const auto& rest = static_cast<const Body&>(*partial.Remain);
  vyr::Diagnostics diags = std::move(partial.Diags);

  for (const auto& [name, attr] : Attributes.Items) {
    if (rest.HiddenAttrs().count(name) != 0) continue;
    std::vector<std::string> candidates;
    for (const auto& attrS : schema.Attributes) {
      if (partial.Content->Attributes.count(attrS.Name) == 0) candidates.push_back(attrS.Name);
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

  std::vector<std::string> blockTypes;
  for (const auto& blockS : schema.Blocks) blockTypes.push_back(blockS.Type);
  for (const auto& block : Blocks.Items) {
    if (rest.HiddenBlocks().count(block->Type) != 0) continue;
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

  return vyr::ContentResult{std::move(partial.Content), std::move(diags)};
}

vyr::AttributesResult Body::JustAttributes() const {
  vyr::AttributesResult res;
  if (!Blocks.Items.empty()) {
    const Block& first = *Blocks.Items.front();
    res.Diags.Append(vyr::MakeDiagnostic(vyr::DiagError,
                                         "Unexpected " + unicode::Quote(first.Type) + " block",
                                         "Blocks are not allowed here.", first.TypeRange()));
  }
  for (const auto& [name, attr] : Attributes.Items) {
    if (HiddenAttrs().count(name) != 0) continue;
    res.Attributes[name] = attr->AsVYRAttribute();
  }
  return res;
}

}  // namespace ovpolicy::vyr::vyrsyntax
