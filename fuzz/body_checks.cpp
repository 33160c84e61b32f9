/*
 * Checks what a body yields for a schema by reading it in two ways, in full and in part, and
 * comparing the results. Each selected item is first held against the schema and the source text.
 * The partial read's remainder is then compared with the attributes of the whole body, to show
 * that nothing is lost, taken twice or offered again. Diagnostics do not end the checks, so a body
 * with errors must still satisfy them.
 */
#include "body_checks.h"

#include <map>
#include <set>
#include <string>

#include "check.h"

namespace ovpolicy::fuzz {

namespace {

// The label count each block type of `schema` asks for; a later entry for a type wins.
std::map<std::string, std::size_t> LabelCounts(const vyr::BodySchema& schema) {
  std::map<std::string, std::size_t> out;
  for (const vyr::BlockHeaderSchema& b : schema.Blocks) out[b.Type] = b.LabelNames.size();
  return out;
}

// Holds one direction only: everything in the content must be asked for by the schema. Items the
// schema names but the content lacks are not reported here.
void ExpectSelection(const vyr::BodyContent& content, const vyr::BodySchema& schema,
                     const SourceText& text) {
  std::set<std::string> attrNames;
  for (const vyr::AttributeSchema& a : schema.Attributes) attrNames.insert(a.Name);
  for (const auto& [name, attr] : content.Attributes) {
    Expect(attrNames.count(name) != 0, "content holds only attributes its schema names");
    Expect(attr->Name == name && attr->Expr != nullptr, "a selected attribute is whole");
    text.ExpectRange(attr->Range);
    text.ExpectWithin(attr->NameRange, attr->Range, "an attribute's name lies in the attribute");
  }
  const std::map<std::string, std::size_t> labels = LabelCounts(schema);
  for (const auto& block : content.Blocks) {
    // The iterator is kept because it also carries the label count that the block is measured
    // against next.
    auto it = labels.find(block->Type);
    Expect(it != labels.end(), "content holds only blocks its schema names");
    Expect(block->Labels.size() == it->second && block->LabelRanges.size() == it->second,
           "a selected block has the labels its schema asks for");
    Expect(block->Body != nullptr, "a selected block has a body");
    text.ExpectRange(block->TypeRange);
    text.ExpectRange(block->DefRange);
    for (const vyr::Range& r : block->LabelRanges) text.ExpectRange(r);
  }
  text.ExpectRange(content.MissingItemRange);
}

}  // namespace

// Returns a copy of the full read's content, so the caller can go on to check the selected
// expressions and blocks.
vyr::BodyContent ExpectContent(const vyr::Body& body, const vyr::BodySchema& schema,
                               const SourceText& text) {
  vyr::ContentResult whole = body.Content(schema);
  vyr::PartialContentResult part = body.PartialContent(schema);
  // The pointers tested here are dereferenced from now on, so these checks rely on Expect not
  // returning when its condition is false.
  Expect(whole.Content != nullptr && part.Content != nullptr && part.Remain != nullptr,
         "a content read gives content and a rest");
  text.ExpectDiagnostics(whole.Diags);
  text.ExpectDiagnostics(part.Diags);
  ExpectSelection(*whole.Content, schema, text);

  // Content is the partial content and a report of what it left.
  Expect(part.Diags.size() <= whole.Diags.size(),
         "content reports at least what partial content does");
  // Equal sizes carry the two loops below: with them, finding each name of one map in the other
  // proves the name sets equal, and one index fits both block lists.
  Expect(part.Content->Attributes.size() == whole.Content->Attributes.size() &&
             part.Content->Blocks.size() == whole.Content->Blocks.size(),
         "content and partial content select the same items");
  for (const auto& [name, attr] : whole.Content->Attributes) {
    Expect(part.Content->Attributes.count(name) != 0,
           "content and partial content select the same attributes");
  }
  for (std::size_t i = 0; i < whole.Content->Blocks.size(); ++i) {
    Expect(whole.Content->Blocks[i]->Type == part.Content->Blocks[i]->Type &&
               whole.Content->Blocks[i]->Labels == part.Content->Blocks[i]->Labels,
           "content and partial content select the same blocks in order");
  }

  // The rest: every attribute of the body that the schema did not take, and nothing the same
  // schema could take again.
  std::set<std::string> blockTypes;
  for (const vyr::BlockHeaderSchema& b : schema.Blocks) blockTypes.insert(b.Type);
  const vyr::AttributesResult all = body.JustAttributes();
  const vyr::AttributesResult left = part.Remain->JustAttributes();
  for (const auto& [name, attr] : left.Attributes) {
    Expect(all.Attributes.count(name) != 0, "the rest holds only attributes of the body");
    Expect(whole.Content->Attributes.count(name) == 0, "the rest hides the attributes taken");
  }
  for (const auto& [name, attr] : all.Attributes) {
    // A name that the schema also uses for a block type is exempt from the either-or rule below.
    if (blockTypes.count(name) != 0) continue;
    // Comparing two truth values with != demands exactly one of them: taken and left both true
    // fails, and so does neither.
    Expect((whole.Content->Attributes.count(name) != 0) != (left.Attributes.count(name) != 0),
           "each attribute of the body is either taken or left");
  }
  // Reads the rest once more with the same schema. Only the content has to be empty; the
  // diagnostics of this read are not examined.
  vyr::PartialContentResult again = part.Remain->PartialContent(schema);
  Expect(again.Content != nullptr && again.Content->Attributes.empty() &&
             again.Content->Blocks.empty(),
         "the rest gives its schema nothing more");
  return *whole.Content;
}

}  // namespace ovpolicy::fuzz
