// Mode "ident_tokens": the tokens of the input scanned in identifier-only mode.
#include <string>
#include <vector>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/print.h"
#include "vyr/vyrsyntax/scanner.h"

namespace ovpolicy::casetest {
namespace {

// Scans the whole input from the initial position and writes one line per token: type name, quoted
// bytes, range. Arguments are refused before any scanning, and the result then carries only the
// error.
ModeResult RunIdentTokens(const CaseFile& file) {
  ModeResult res;
  if (!file.args.empty()) {
    res.error = "mode \"ident_tokens\" takes no arguments";
    return res;
  }
  const std::string& input = file.Find("input")->content;
  std::vector<std::string> lines;
  const auto scanned = vyr::vyrsyntax::ScanTokens(input, kCaseFilename, vyr::kInitialPos,
                                                  vyr::vyrsyntax::ScanMode::IdentOnly);
  // Bytes and range are looked up through `scanned.Source`, so a token has to be read together
  // with the scan result it came from.
  for (const auto& t : scanned.Tokens) {
    lines.push_back(std::string(vyr::vyrsyntax::TokenTypeName(t.Type)) + " " +
                    QuoteBytes(scanned.Source.Bytes(t)) + " " + FormatRange(scanned.Source.Range(t)));
  }
  res.outputs.emplace_back("tokens", std::move(lines));
  return res;
}

// `RunIdentTokens` has internal linkage; this object is what hands it out.
const ModeRegistrar kRegistrar{Mode{
    "ident_tokens",
    "tokens of the identifier-only scanner mode; no args",
    {"input"},
    {},
    {"tokens"},
    RunIdentTokens,
}};

}  // namespace
}  // namespace ovpolicy::casetest
