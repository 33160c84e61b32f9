// Mode "legacy-tokens": the legacy reader's native scanner over the input, every token up to
// and including the first EOF, and the scanner's reports in report order.
#include <string>
#include <vector>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "vyr1/scanner/scanner.h"

namespace ovpolicy::casetest {
namespace {

// A bounded run: the scanner always ends in EOF, but a broken one must not hang the runner.
constexpr std::size_t kMaxTokens = 1 << 20;

ModeResult RunLegacyTokens(const CaseFile& file) {
  ModeResult res;
  if (!file.args.empty()) {
    res.error = "mode \"legacy-tokens\" takes no arguments";
    return res;
  }
  const std::string& input = file.Find("input")->content;
  vyr1::scanner::Scanner scanner(input);
  std::vector<std::string> reports;
  scanner.Error = [&reports](const vyr1::token::Pos& pos, const std::string& msg) {
    reports.push_back(pos.String() + " " + EscapeBytes(msg));
  };
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < kMaxTokens; ++i) {
    const vyr1::token::Token tok = scanner.Scan();
    tokens.push_back(vyr1::token::String(tok.Type) + " " + QuoteBytes(tok.Text) + " " +
                     tok.Pos.String());
    if (tok.Type == vyr1::token::Type::Eof) break;
  }
  res.outputs.emplace_back("tokens", std::move(tokens));
  res.outputs.emplace_back("reports", std::move(reports));
  return res;
}

const ModeRegistrar kRegistrar{Mode{
    "legacy-tokens",
    "the legacy native scanner: KIND \"TEXT\" POS per token, POS MESSAGE per report",
    {"input"},
    {},
    {"tokens", "reports"},
    RunLegacyTokens,
}};

}  // namespace
}  // namespace ovpolicy::casetest
