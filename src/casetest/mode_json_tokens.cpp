// Mode "json_tokens": the JSON-form scanner's tokens for the input, one per line.
#include <charconv>
#include <string>
#include <vector>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/print.h"
#include "vyr/json/scanner.h"

namespace ovpolicy::casetest {
namespace {

// Parses "L,C,B" into a position.
bool ParseStartPos(std::string_view text, vyr::Pos& pos) {
  std::int64_t parts[3];
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t end = i < 2 ? text.find(',', at) : text.size();
    if (end == std::string_view::npos) return false;
    const char* first = text.data() + at;
    const char* last = text.data() + end;
    const auto [ptr, ec] = std::from_chars(first, last, parts[i]);
    if (ec != std::errc() || ptr != last || first == last) return false;
    at = end + 1;
  }
  pos = vyr::Pos{parts[0], parts[1], parts[2]};
  return true;
}

ModeResult RunJsonTokens(const CaseFile& file) {
  ModeResult res;
  vyr::Pos start = vyr::kInitialPos;
  for (const std::string& arg : file.args) {
    if (arg.rfind("start=", 0) != 0 || !ParseStartPos(std::string_view(arg).substr(6), start)) {
      res.error = "mode \"json_tokens\": unknown argument \"" + EscapeBytes(arg) + "\" (want start=L,C,B)";
      return res;
    }
  }
  const std::string& input = file.Find("input")->content;
  const vyr::json::TokenList list = vyr::json::Scan(input, std::string(kCaseJsonFilename), start);
  std::vector<std::string> lines;
  for (const vyr::json::Token& tok : list.Tokens) {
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
