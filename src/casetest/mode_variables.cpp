// Mode "variables": the traversals an expression (or template) refers to.
#include <string>
#include <vector>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/print.h"
#include "vyr/vyrsyntax/dump.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::casetest {
namespace {

namespace vs = vyr::vyrsyntax;

ModeResult RunVariables(const CaseFile& file) {
  ModeResult res;
  bool tmpl = false;
  for (const std::string& arg : file.args) {
    if (arg == "template") {
      tmpl = true;
    } else if (arg != "expression") {
   return ModeError("mode \"variables\": unknown argument \"" + EscapeBytes(arg) +
                  "\" (want expression or template)");
 }
  }
  const std::string& input = file.Find("input")->content;
  auto r = tmpl ? vs::ParseTemplate(input, kCaseFilename, vyr::kInitialPos)
                : vs::ParseExpression(input, kCaseFilename, vyr::kInitialPos);
  std::vector<std::string> lines;
  for (const auto& t : r.Expr->Variables()) {
    lines.push_back(vs::DumpTraversal(t) + " " + FormatRange(t.SourceRange()));
  }
  res.outputs.emplace_back("variables", std::move(lines));
  res.outputs.emplace_back("diagnostics", FormatDiagnostics(r.Diags));
  return res;
}

const ModeTable kModes{{
    Mode{"variables",
         "traversals an expression refers to, in walk order; args: expression (default) or template",
         {"input"}, {}, {"variables", "diagnostics"}, RunVariables}}};

}  // namespace
}  // namespace ovpolicy::casetest
