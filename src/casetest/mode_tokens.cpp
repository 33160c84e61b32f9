// Mode "tokens": the tokens and lexical diagnostics of the input read as a configuration file.
#include <string>
#include <vector>

#include "casetest/args.h"
#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/print.h"
#include "vyr/vyrsyntax/scanner.h"

namespace ovpolicy::casetest {
namespace {

ModeResult RunTokens(const CaseFile& file) {
  ModeResult res;
  vyr::Pos start = vyr::kInitialPos;
  bool expression = false;
  for (const std::string& arg : file.args) {
    if (arg == "expression") {
      expression = true;
    } else if (!ParseStartArg(arg, start)) {
      res.error = "mode \"tokens\": unknown argument \"" + EscapeBytes(arg) +
                  "\" (want start=L,C,B or expression)";
      return res;
    }
  }
  const std::string& input = file.Find("input")->content;
  auto lex = expression ? &vyr::vyrsyntax::LexExpression : &vyr::vyrsyntax::LexConfig;
  vyr::vyrsyntax::LexResult r = lex(input, kCaseFilename, start);
  std::vector<std::string> lines;
  for (const auto& t : r.Tokens) {
    lines.push_back(std::string(vyr::vyrsyntax::TokenTypeName(t.Type)) + " " +
                    QuoteBytes(r.Source.Bytes(t)) + " " + FormatRange(r.Source.Range(t)));
  }
  res.outputs.emplace_back("tokens", std::move(lines));
  res.outputs.emplace_back("diagnostics", FormatDiagnostics(r.Diags));
  return res;
}

const ModeRegistrar kRegistrar{Mode{
    "tokens",
    "tokens and lexical diagnostics of a configuration (or, with `expression`, an "
    "expression); args: [start=L,C,B] [expression]",
    {"input"},
    {},
    {"tokens", "diagnostics"},
    RunTokens,
}};

}  // namespace
}  // namespace ovpolicy::casetest
