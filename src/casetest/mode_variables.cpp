// Mode "variables": the traversals an expression (or template) refers to.
#include <string>
#include <vector>

#include "casetest/args.h"
#include "casetest/mode.h"
#include "casetest/print.h"
#include "vyr/vyrsyntax/dump.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::casetest {
namespace {

namespace vs = vyr::vyrsyntax;

// Parses only, with no evaluation, so the variables named need not exist anywhere.
ModeResult RunVariables(const CaseFile& file) {
  ModeResult res;
  bool tmpl = false;
  // `expression` is accepted as a word but sets nothing, because it names the default; only
  // `template` changes the parser.
  if (auto err = ParseArgs(file, {Word("expression"), Flag("template", tmpl)})) {
    return ModeError(*err);
  }
  const std::string& input = file.Find("input")->Content;
  auto r = tmpl ? vs::ParseTemplate(input, kCaseFilename, vyr::kInitialPos)
                : vs::ParseExpression(input, kCaseFilename, vyr::kInitialPos);
  std::vector<std::string> lines;
  // Keeps the order that Variables() gives and neither sorts nor merges, so repeated references
  // would each have a line. Expr is used even with diagnostics present, so it must not be null
  // after a failed parse.
  for (const auto& t : r.Expr->Variables()) {
    lines.push_back(vs::DumpTraversal(t) + " " + FormatRange(t.SourceRange()));
  }
  res.Outputs.emplace_back("variables", std::move(lines));
  res.Outputs.emplace_back("diagnostics", FormatDiagnostics(r.Diags));
  return res;
}

const ModeTable kModes{{Mode{
    "variables",
    "traversals an expression refers to, in walk order; args: expression (default) or template",
    {"input"},
    {},
    {"variables", "diagnostics"},
    RunVariables}}};

}  // namespace
}  // namespace ovpolicy::casetest
