// Mode "legacy-json-tokens": the legacy reader's JSON-form scanner over the input, every token up
// to and including the first EOF, and the scanner's reports in report order.
#include <string>
#include <string_view>
#include <vector>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "vyr1/json/scanner.h"

namespace ovpolicy::casetest {
namespace {

// A bounded run: the scanner always ends in EOF, but a broken one must not hang the runner.
constexpr std::size_t kMaxTokens = 1 << 20;

ModeResult RunLegacyJsonTokens(const CaseFile& file) {
  ModeResult res;
  if (!file.args.empty()) {
    res.error = "mode \"legacy-json-tokens\" takes no arguments";
    return res;
  }
  const std::string& input = file.Find("input")->content;
  vyr1::json::Scanner scanner(input);
  std::vector<std::string> reports;
  scanner.Error = [&reports](const vyr1::json::Pos& pos, std::string_view msg) {
    reports.push_back(pos.String() + " " + EscapeBytes(msg));
  };
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < kMaxTokens; ++i) {
    const vyr1::json::Token tok = scanner.Scan();
    tokens.push_back(vyr1::json::TypeString(tok.type) + " " + QuoteBytes(tok.text) + " " +
                     tok.pos.String());
    if (tok.type == vyr1::json::Type::EOF_) break;
  }
  res.outputs.emplace_back("tokens", std::move(tokens));
  res.outputs.emplace_back("reports", std::move(reports));
  return res;
}

const ModeRegistrar kRegistrar{Mode{
    "legacy-json-tokens",
    "the legacy JSON-form scanner: KIND \"TEXT\" POS per token, POS MESSAGE per report",
    {"input"},
    {},
    {"tokens", "reports"},
    RunLegacyJsonTokens,
}};

}  // namespace
}  // namespace ovpolicy::casetest
