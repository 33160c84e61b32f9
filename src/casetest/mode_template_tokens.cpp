// Mode "template_tokens": the tokens and lexical diagnostics of the input read as a bare template.
#include <string>
#include <vector>

#include "casetest/args.h"
#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/print.h"
#include "vyr/vyrsyntax/scanner.h"

namespace ovpolicy::casetest {
namespace {

// Lexes the whole input as a template and prints each token's kind, bytes and range, then the
// lexer's own diagnostics. Tokens are listed without filtering, even when there are diagnostics.
ModeResult RunTemplateTokens(const CaseFile& file) {
  ModeResult res;
  // Used when the case has no `start=` argument. Anything ParseStartArg does not accept ends the
  // run.
  vyr::Pos start = vyr::kInitialPos;
  for (const std::string& arg : file.args) {
    if (!ParseStartArg(arg, start)) {
      res.error = "mode \"template_tokens\": unknown argument \"" + EscapeBytes(arg) +
                  "\" (want start=L,C,B)";
      return res;
    }
  }
  const std::string& input = file.Find("input")->content;
  // `start` is the position the lexer counts from; the input itself is still read from its first
  // byte, so a different start shifts the printed ranges and not the tokens' bytes.
  vyr::vyrsyntax::LexResult r = vyr::vyrsyntax::LexTemplate(input, kCaseFilename, start);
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
    "template_tokens",
    "tokens and lexical diagnostics of a bare template; args: [start=L,C,B]",
    {"input"},
    {},
    {"tokens", "diagnostics"},
    RunTemplateTokens,
}};

}  // namespace
}  // namespace ovpolicy::casetest
