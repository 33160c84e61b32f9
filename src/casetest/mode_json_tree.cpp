// Modes "json_tree" (the JSON-form value tree of the input, one node per line, and the
// parser's diagnostics) and "json_context" (the navigation's property path at byte offsets).
#include <charconv>
#include <string>
#include <vector>

#include "casetest/args.h"
#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/output_text.h"
#include "casetest/print.h"
#include "vyr/json/navigation.h"
#include "vyr/json/parser.h"

namespace ovpolicy::casetest {
namespace {

namespace json = vyr::json;

// One line per node, indented two spaces per level; an object's properties are "attr" lines
// with their value one level deeper. The parser bounds the depth, so recursion is bounded too.
void PrintNode(const json::Node& node, std::size_t level, std::vector<std::string>& out) {
  // For {"a":[1]} the object has no indent, its attr line has 2 spaces, the array (level 2) has 4
  // and the number (level 3) has 6.
  const std::string indent(level * 2, ' ');
  // The kind decides which class the node is cast to. The casts are unchecked, so each case must
  // name the class that belongs to its kind.
  switch (node.Kind()) {
    case json::NodeKind::Object: {
      const auto& obj = static_cast<const json::ObjectVal&>(node);
      out.push_back(indent + "object " + FormatRange(obj.SrcRange) + " open=" +
                    FormatRange(obj.OpenRange()) + " close=" + FormatRange(obj.CloseRange));
      for (const json::ObjectAttr& attr : obj.Attrs) {
        out.push_back(indent + "  attr " + QuoteBytes(attr.Name) +
                      " name=" + FormatRange(attr.NameRange()));
        // The attr line already takes up `level + 1`, so the value goes two levels down.
        PrintNode(*attr.Value, level + 2, out);
      }
      return;
    }
    case json::NodeKind::Array: {
      const auto& arr = static_cast<const json::ArrayVal&>(node);
      out.push_back(indent + "array " + FormatRange(arr.SrcRange) +
                    " open=" + FormatRange(arr.OpenRange()));
      // Elements have no line of their own in between, so they sit just one level below the array.
      // An empty array prints only its own line.
      for (const json::NodePtr& v : arr.Values) PrintNode(*v, level + 1, out);
      return;
    }
    case json::NodeKind::String: {
      const auto& s = static_cast<const json::StringVal&>(node);
      out.push_back(indent + "string " + QuoteBytes(s.Value) + " " + FormatRange(s.SrcRange));
      return;
    }
    case json::NodeKind::Number: {
      const auto& n = static_cast<const json::NumberVal&>(node);
      // Prints the node's text next to its numeric value, so a difference between the two shows up
      // in the output.
      out.push_back(indent + "number " + std::string(n.Text) + " value=" + n.Value.ToShortestG() +
                    " " + FormatRange(n.SrcRange));
      return;
    }
    case json::NodeKind::Boolean: {
      const auto& b = static_cast<const json::BooleanVal&>(node);
      out.push_back(indent + "bool " + (b.Value ? "true " : "false ") + FormatRange(b.SrcRange));
      return;
    }
    // Null and invalid nodes are printed without a cast: the range from the base class is all they
    // need.
    case json::NodeKind::Null: out.push_back(indent + "null " + FormatRange(node.Range())); return;
    case json::NodeKind::Invalid:
      out.push_back(indent + "invalid " + FormatRange(node.Range()));
      return;
  }
}

// Parses the input with the case's start position and depth limit, then prints the tree and the
// diagnostics as two outputs. The tree is printed even when the parser reported problems.
ModeResult RunJsonTree(const CaseFile& file) {
  ModeResult res;
  vyr::Pos start = vyr::kInitialPos;
  // Both settings hold their defaults before the arguments are read, so an argument left out keeps
  // its default.
  std::size_t maxDepth = json::kMaxNestingDepth;
  // The accepted range for maxdepth is the whole of `size_t`. `PrintNode` recurses as deep as the
  // parsed tree goes, so a higher limit also allows deeper recursion there.
  if (auto err = ParseArgs(file, {Start(start), Number("maxdepth=", maxDepth, 0, SIZE_MAX)})) {
    return ModeError(*err);
  }
  const std::string& input = file.Find("input")->Content;
  const json::ParseResult parsed =
      json::ParseFileContent(input, std::string(kCaseJsonFilename), start, maxDepth);
  std::vector<std::string> tree;
  PrintNode(*parsed.Root, 0, tree);
  res.Outputs.emplace_back("tree", std::move(tree));
  res.Outputs.emplace_back("diagnostics", FormatDiagnostics(parsed.Diags));
  return res;
}

// Each line of "offsets" holds one byte offset; blank lines are passed over.
ModeResult RunJsonContext(const CaseFile& file) {
  // Arguments are refused before the document is parsed.
  if (auto e = NoArgs(file)) return ModeError(*e);
  const json::ParseResult parsed = json::ParseFileContent(
      file.Find("input")->Content, std::string(kCaseJsonFilename), vyr::kInitialPos);
  // One navigation over the parsed root serves all the offsets.
  const json::Navigation nav(parsed.Root);
  std::vector<std::string> lines;
  for (const std::string& line : SectionLines(file.Find("offsets"))) {
    if (line.empty()) continue;
    std::int64_t offset = 0;
    const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), offset);
    // The whole line must be the number: for "7 " the conversion succeeds but `ptr` stops at the
    // space, so the line is refused.
    if (ec != std::errc() || ptr != line.data() + line.size()) {
      // One bad offset fails the whole run; the lines gathered so far are dropped.
      return ModeError("mode \"json_context\": offset \"" + EscapeBytes(line) +
                       "\" is not a number");
    }
    lines.push_back(std::to_string(offset) + " " + QuoteBytes(nav.ContextString(offset)));
  }
  ModeResult res;
  res.Outputs.emplace_back("context", std::move(lines));
  return res;
}

// One table carries both modes. Each entry lists its output names in the order its runner adds
// them, so a renamed output has to change in both places.
const ModeTable kModes{
    {Mode{"json_tree",
          "the JSON-form value tree and the parser's diagnostics; args: [start=L,C,B] [maxdepth=N]",
          {"input"},
          {},
          {"tree", "diagnostics"},
          RunJsonTree},
     Mode{"json_context",
          "the navigation's property path for each byte offset of section \"offsets\": OFFSET "
          "\"PATH\"",
          {"input", "offsets"},
          {},
          {"context"},
          RunJsonContext}}};

}  // namespace
}  // namespace ovpolicy::casetest
