// Mode "legacy-parse": the legacy reader's syntax tree of the input, one line per item, list
// element and closing bracket, or the single line "error: TEXT".
#include <string>
#include <vector>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "vyr1/ast/node.h"
#include "vyr1/parse.h"

namespace ovpolicy::casetest {
namespace {

namespace ast = vyr1::ast;

// " lead=[...]" and " line=[...]" for the comments of an item or a literal.
std::string CommentSuffix(const ast::CommentGroupPtr& lead, const ast::CommentGroupPtr& line) {
  std::string out;
  // A null group adds nothing, while a group with no comments still prints its empty brackets, so
  // the two stay distinct in the output. Two comments print as ` lead=["# a", "# b"]`.
  auto group = [&out](const char* name, const ast::CommentGroupPtr& g) {
    if (g == nullptr) return;
    out += ' ';
    out += name;
    out += "=[";
    for (std::size_t i = 0; i < g->List.size(); ++i) {
      if (i > 0) out += ", ";
      out += QuoteBytes(g->List[i]->Text);
    }
    out += ']';
  };
  group("lead", lead);
  group("line", line);
  return out;
}

// Walks the tree by mutual recursion: Items calls Item, Item calls Value, and Value calls itself
// for list elements or Items for a nested object, adding two to the indent each time.
class TreePrinter {
 public:
  std::vector<std::string> lines;

  void Items(const ast::ObjectList& list, int indent) {
    for (const auto& item : list.Items) Item(*item, indent);
  }

 private:
  // The keys are gathered into `head` and passed down as the prefix, so the keys and the first
  // line of the value share one output line, such as `item "a" "b" = {`.
  void Item(const ast::ObjectItem& item, int indent) {
    std::string head = "item";
    for (const auto& key : item.Keys) {
      head += ' ';
      head += QuoteBytes(key->Token.Text);
    }
    // The sign is printed only for a valid assign position, so `a = {` and `a {` give different
    // lines.
    if (item.Assign.IsValid()) head += " =";
    head += ' ';
    Value(item.Val, indent, head);
    // Each branch of Value pushes at least one line, so back() is valid here. For a list or object
    // printed over several lines, the item's comments land on the closing bracket; for a literal
    // they follow the literal's own.
    lines.back() += CommentSuffix(item.LeadComment, item.LineComment);
  }

  // Writes a value whose first line starts with `prefix`.
  void Value(const ast::NodePtr& node, int indent, const std::string& prefix) {
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    if (auto lit = ast::As<ast::LiteralType>(node)) {
      lines.push_back(pad + prefix + vyr1::token::String(lit->Token.Type) + " " +
                      QuoteBytes(lit->Token.Text) +
                      CommentSuffix(lit->LeadComment, lit->LineComment));
    } else if (auto list = ast::As<ast::ListType>(node)) {
      if (list->List.empty()) {
        lines.push_back(pad + prefix + "[]");
        return;
      }
      lines.push_back(pad + prefix + "[");
      // Elements get an empty prefix because only the opening line carries the keys.
      for (const auto& elem : list->List) Value(elem, indent + 2, "");
      lines.push_back(pad + "]");
    } else if (auto obj = ast::As<ast::ObjectType>(node)) {
      // A null list and an empty one print alike, and the test also guards the dereference below.
      if (obj->List == nullptr || obj->List->Items.empty()) {
        lines.push_back(pad + prefix + "{}");
        return;
      }
      lines.push_back(pad + prefix + "{");
      Items(*obj->List, indent + 2);
      lines.push_back(pad + "}");
    } else {
      lines.push_back(pad + prefix + ast::TypeName(node.get()));
    }
  }
};

ModeResult RunLegacyParse(const CaseFile& file) {
  ModeResult res;
  if (auto e = NoArgs(file)) return ModeError(*e);
  const std::string& input = file.Find("input")->Content;
  // The entry picks the syntax, so JSON-form input works too.
  const auto parsed = vyr1::parse(input);
  std::vector<std::string> tree;
  // A failed parse is an expected result that goes to the output, not a mode error.
  if (!parsed.ok()) {
    tree.push_back("error: " + EscapeTextLine(parsed.error().Message()));
  } else if (auto root = ast::As<ast::ObjectList>(parsed.value()->Node)) {
    TreePrinter printer;
    printer.Items(*root, 0);
    tree = std::move(printer.lines);
  }
  res.Outputs.emplace_back("tree", std::move(tree));
  return res;
}

const ModeTable kModes{{Mode{
    "legacy-parse",
    "the legacy reader's syntax tree: item KEY... [=] VALUE per item, nested values indented, or "
    "error: TEXT",
    {"input"},
    {},
    {"tree"},
    RunLegacyParse}}};

}  // namespace
}  // namespace ovpolicy::casetest
