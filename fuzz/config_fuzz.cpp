// Fuzz target: a native-syntax configuration file. Every body is read with the schemas its own
// items imply (and with parts of them), every attribute is evaluated and read through the
// static views, the position queries answer offsets taken from the input, and the tree is
// walked and dumped; each answer is checked against the tree.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "body_checks.h"
#include "check.h"
#include "fuzz_context.h"
#include "native_position_checks.h"
#include "source_text.h"
#include "static_view_checks.h"
#include "value_checks.h"
#include "vyr/vyrsyntax/body_nodes.h"
#include "vyr/vyrsyntax/dump.h"
#include "vyr/vyrsyntax/parse.h"
#include "vyr/vyrsyntax/walk.h"
#include "walk_checks.h"

namespace {

using namespace ovpolicy;
namespace vs = vyr::vyrsyntax;
using fuzz::Expect;

// How many bodies get the schema reads, and how many expressions the static views.
constexpr std::size_t kSchemaBodies = 64;
constexpr std::size_t kViewBudget = 512;

// The schema that names every attribute of `body` (required) and every block type with the
// label count of its first block (or none with `labels` false). `consistent` tells whether
// every block has the label count its type gets.
vyr::BodySchema ImpliedSchema(const vs::Body& body, bool labels, bool& consistent) {
  vyr::BodySchema schema;
  for (const auto& [name, attr] : body.Attributes.Items) schema.Attributes.push_back({name, true});
  std::map<std::string, std::size_t> counts;
  consistent = true;
  for (const auto& block : body.Blocks.Items) {
    const std::size_t n = labels ? block->Labels.size() : 0;
    auto [it, added] = counts.emplace(block->Type, n);
    if (added) {
      vyr::BlockHeaderSchema entry{block->Type, {}};
      for (std::size_t i = 0; i < n; ++i) entry.LabelNames.push_back("label" + std::to_string(i));
      schema.Blocks.push_back(std::move(entry));
    }
    if (it->second != block->Labels.size()) consistent = false;
  }
  return schema;
}

// Every other attribute and block type of `full`: a partial read leaves the rest.
vyr::BodySchema HalfSchema(const vyr::BodySchema& full) {
  vyr::BodySchema half;
  for (std::size_t i = 0; i < full.Attributes.size(); i += 2)
    half.Attributes.push_back({full.Attributes[i].Name, false});
  for (std::size_t i = 1; i < full.Blocks.size(); i += 2) half.Blocks.push_back(full.Blocks[i]);
  return half;
}

void ExpectSchemaReads(const vs::Body& body, const fuzz::SourceText& text) {
  bool consistent = false;
  vyr::BodySchema withLabels = ImpliedSchema(body, true, consistent);
  vyr::BodyContent all = fuzz::ExpectContent(body, withLabels, text);
  if (consistent) {
    // A schema naming everything as written selects everything without a complaint.
    Expect(!body.Content(withLabels).Diags.HasErrors(),
           "the implied schema reads its body cleanly");
    Expect(all.Attributes.size() == body.Attributes.Items.size() &&
               all.Blocks.size() == body.Blocks.Items.size(),
           "the implied schema selects every item");
  }

  bool unused = false;
  vyr::BodySchema noLabels = ImpliedSchema(body, false, unused);
  vyr::BodyContent bare = fuzz::ExpectContent(body, noLabels, text);
  std::size_t unlabelled = 0;
  for (const auto& block : body.Blocks.Items) unlabelled += block->Labels.empty() ? 1 : 0;
  Expect(bare.Blocks.size() == unlabelled,
         "a schema without labels selects the blocks without labels");
  Expect(body.Content(noLabels).Diags.size() == body.Blocks.Items.size() - unlabelled,
         "each labelled block is reported against a schema without labels");

  (void)fuzz::ExpectContent(body, HalfSchema(withLabels), text);
}

// An attribute's value, variables and static views; `clean` when the file parsed without an
// error (a recovered attribute ends where its expression failed, which may lie beyond it).
void ExpectAttribute(const vs::Attribute& attr, bool clean, const fuzz::SourceText& text,
                     std::size_t& views) {
  const vs::Expression& expr = *attr.Expr;
  const vyr::EvalContext* ctx = fuzz::FuzzContext();
  for (const vyr::EvalContext* c : {ctx, static_cast<const vyr::EvalContext*>(nullptr)}) {
    vyr::ValueResult v = expr.Value(c);
    fuzz::ExpectValueIdentities(v.Value);
    text.ExpectDiagnostics(v.Diags);
  }
  fuzz::ExpectVariables(expr, text);
  const std::vector<vyr::Traversal> walked = vs::Variables(expr);
  const std::vector<vyr::Traversal> listed = expr.Variables();
  Expect(walked.size() == listed.size(), "an expression lists the variables its walk finds");
  for (std::size_t i = 0; i < walked.size(); ++i) {
    Expect(fuzz::SameTraversal(walked[i], listed[i]),
           "an expression lists the variables its walk finds");
  }
  fuzz::ExpectStaticViews(expr, text, views);
  text.ExpectWithin(attr.NameRange(), attr.SrcRange(), "an attribute's name lies in the attribute");
  if (clean)
    text.ExpectWithin(expr.Range(), attr.SrcRange(),
                      "an attribute's expression lies in the attribute");
}

// The offsets the position queries are asked about: both ends, the middle, and where the input
// has bytes that open or close items.
std::vector<std::int64_t> OffsetsOf(std::string_view src) {
  std::vector<std::int64_t> out{0, static_cast<std::int64_t>(src.size() / 2),
                                static_cast<std::int64_t>(src.size())};
  for (std::size_t i = 0; i < src.size() && out.size() < 24; ++i) {
    if (std::string_view("{}=\"[(\n").find(src[i]) != std::string_view::npos) {
      out.push_back(static_cast<std::int64_t>(i));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  vs::ConfigResult parsed = vs::ParseConfig(src, "fuzz.vyr", vyr::kInitialPos);
  if (!parsed.NativeBody) return 0;
  const fuzz::SourceText text(src, "fuzz.vyr");
  text.ExpectDiagnostics(parsed.Diags);
  const vs::Body& root = *parsed.NativeBody;
  const bool clean = !parsed.Diags.HasErrors();
  Expect(parsed.File && parsed.File->Body.get() == &root && parsed.File->Bytes == src,
         "a parsed file holds its body and its source");

  // The generic check on the top level; blocks there are reported, not evaluated.
  (void)root.JustAttributes();

  // Blocks nest as deep as the parser allows: walk them with a work list, not recursion.
  std::size_t attributes = 0, blocks = 0, schemaBodies = 0, views = kViewBudget;
  std::vector<const vs::Body*> todo{&root};
  while (!todo.empty()) {
    const vs::Body* body = todo.back();
    todo.pop_back();
    text.ExpectRange(body->SrcRange());
    if (schemaBodies++ < kSchemaBodies) ExpectSchemaReads(*body, text);
    for (const auto& [name, attr] : body->Attributes.Items) {
      ++attributes;
      Expect(attr->Name == name, "an attribute is filed under its name");
      ExpectAttribute(*attr, clean, text, views);
    }
    for (const auto& block : body->Blocks.Items) {
      ++blocks;
      todo.push_back(block->Body.Get());
    }
  }

  const auto& nav = dynamic_cast<const vs::Navigation&>(*parsed.File->Nav);
  for (std::int64_t offset : OffsetsOf(src))
    fuzz::ExpectPositionQueries(root, nav, offset, clean, text);
  // Each top-level block is the outermost one at the start of its type.
  for (const auto& block : root.Blocks.Items) {
    const std::int64_t start = block->TypeRange().Start.Byte;
    Expect(root.OutermostBlockAt(start) == block.Get(), "a top-level block is found at its type");
    fuzz::ExpectPositionQueries(root, nav, start, clean, text);
  }

  fuzz::WalkCounts walked = fuzz::ExpectBalancedWalk(root);
  Expect(walked.Attributes == attributes && walked.Blocks == blocks,
         "a walk visits every attribute and block");

  // One line per attribute, two per block (its header and its closing brace).
  const std::size_t lines = attributes + 2 * blocks;
  Expect(vs::DumpBody(root).size() == lines, "a dump has a line per attribute and two per block");
  Expect(vs::DumpBody(root, [](const vyr::Range& r) { return r.String(); }).size() == lines,
         "a dump with ranges has the lines of one without");
  return 0;
}
