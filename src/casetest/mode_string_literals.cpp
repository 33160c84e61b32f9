// Mode "string_literals": every literal token of the input, decoded, with the escape
// diagnostics.
#include <string>
#include <vector>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/print.h"
#include "vyr/vyrsyntax/scanner.h"
#include "vyr/vyrsyntax/string_literal.h"

namespace ovpolicy::casetest {
namespace {

// Lexes the input as a configuration, or as a template with the `template` argument, and prints
// each literal token's kind, source bytes and decoded text. The `diagnostics` output holds only
// what decoding the literals reported, not what the lexer did.
ModeResult RunStringLiterals(const CaseFile& file) {
  ModeResult res;
  bool tmpl = false;
  for (const std::string& arg : file.args) {
    if (arg != "template") {
      res.error = "mode \"string_literals\": unknown argument (want template)";
      return res;
    }
    tmpl = true;
  }
  const std::string& input = file.Find("input")->content;
  auto lexed = tmpl ? vyr::vyrsyntax::LexTemplate(input, kCaseFilename, vyr::kInitialPos)
                    : vyr::vyrsyntax::LexConfig(input, kCaseFilename, vyr::kInitialPos);
  std::vector<std::string> lines;
  vyr::Diagnostics diags;
  for (const auto& t : lexed.Tokens) {
    // Quotes, operators and other tokens carry no literal text to decode, so only these two kinds
    // pass.
    if (t.Type != vyr::vyrsyntax::TokenQuotedLit && t.Type != vyr::vyrsyntax::TokenStringLit) {
      continue;
    }
    // A token refers to its bytes through `lexed.Source`, so decoding and printing both need that
    // source.
    vyr::vyrsyntax::StringLiteral lit = vyr::vyrsyntax::ParseStringLiteralToken(t, lexed.Source);
    lines.push_back(std::string(vyr::vyrsyntax::TokenTypeName(t.Type)) + " " +
                    QuoteBytes(lexed.Source.Bytes(t)) + " -> " + QuoteBytes(lit.Text));
    // Collected over all tokens, so the diagnostics come in token order.
    diags.Extend(lit.Diags);
  }
  res.outputs.emplace_back("literals", std::move(lines));
  res.outputs.emplace_back("diagnostics", FormatDiagnostics(diags));
  return res;
}

const ModeRegistrar kRegistrar{Mode{
    "string_literals",
    "each literal token decoded (KIND \"BYTES\" -> \"TEXT\") with escape diagnostics; "
    "args: [template]",
    {"input"},
    {},
    {"literals", "diagnostics"},
    RunStringLiterals,
}};

}  // namespace
}  // namespace ovpolicy::casetest
