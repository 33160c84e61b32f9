// Mode "quoted_string": one quoted string read where template sequences are not allowed.
#include <string>
#include <vector>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/print.h"
#include "vyr/vyrsyntax/parser.h"
#include "vyr/vyrsyntax/peeker.h"
#include "vyr/vyrsyntax/scanner.h"

namespace ovpolicy::casetest {
namespace {

ModeResult RunQuotedString(const CaseFile& file) {
  ModeResult res;
  if (!file.args.empty()) {
    res.error = "mode \"quoted_string\" takes no arguments";
    return res;
  }
  const std::string& input = file.Find("input")->content;
  auto lexed = vyr::vyrsyntax::LexConfig(input, kCaseFilename, vyr::kInitialPos);
  vyr::vyrsyntax::Peeker peeker(std::move(lexed.Tokens), lexed.Source, false);
  vyr::vyrsyntax::Parser parser(peeker);
  vyr::vyrsyntax::QuotedStringLiteral lit = parser.ParseQuotedStringLiteral();
  vyr::vyrsyntax::Token next = parser.Peek();
  std::vector<std::string> lines{
      "text: " + QuoteBytes(lit.Text),
      "range: " + FormatRange(lit.Range),
      std::string("recovery: ") + (parser.recovery ? "true" : "false"),
      "next: " + std::string(vyr::vyrsyntax::TokenTypeName(next.Type)) + " " +
          QuoteBytes(parser.BytesOf(next)) + " " + FormatRange(parser.RangeOf(next))};
  res.outputs.emplace_back("result", std::move(lines));
  res.outputs.emplace_back("diagnostics", FormatDiagnostics(lit.Diags));
  return res;
}

const ModeRegistrar kRegistrar{Mode{
    "quoted_string",
    "one quoted string read as a block label: text, range, recovery flag, next token, "
    "diagnostics; no args",
    {"input"},
    {},
    {"result", "diagnostics"},
    RunQuotedString,
}};

}  // namespace
}  // namespace ovpolicy::casetest
