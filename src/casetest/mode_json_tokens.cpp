// Mode "json_tokens": the JSON-form scanner's tokens for the input, one per line.
#include <string>
#include <vector>

#include "casetest/args.h"
#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/print.h"
#include "vyr/json/scanner.h"

namespace ovpolicy::casetest {
namespace {

// Scans the input and writes one line per token. The arguments are read first because `start` sets
// the position the scanner counts from, and with it the printed ranges.
ModeResult RunJsonTokens(const CaseFile& file) {
  ModeResult res;
  vyr::Pos start = vyr::kInitialPos;
  for (const std::string& arg : file.args) {
    // The first argument that isn't a start position ends the run with an error and no output.
    if (!ParseStartArg(arg, start)) {
      res.error = "mode \"json_tokens\": unknown argument \"" + EscapeBytes(arg) + "\" (want start=L,C,B)";
      return res;
    }
  }
  const std::string& input = file.Find("input")->content;
  const vyr::json::TokenList list = vyr::json::Scan(input, std::string(kCaseJsonFilename), start);
  std::vector<std::string> lines;
  for (const vyr::json::Token& tok : list.Tokens) {
    // A token's range is worked out by the list, so `list` must be kept while its tokens are
    // printed.
    lines.push_back(vyr::json::TokenTypeName(tok.Type) + " " + QuoteBytes(tok.Bytes) + " " +
                    FormatRange(list.RangeOf(tok)));
  }
  res.outputs.emplace_back("tokens", std::move(lines));
  return res;
}

const ModeRegistrar kRegistrar{Mode{
    "json_tokens",
    "the JSON-form scanner's tokens: KIND \"BYTES\" RANGE; args: [start=L,C,B]",
    {"input"},
    {},
    {"tokens"},
    RunJsonTokens,
}};

}  // namespace
}  // namespace ovpolicy::casetest
