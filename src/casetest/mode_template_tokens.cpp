// Mode "template_tokens": the tokens and lexical diagnostics of the input read as a bare template.
#include <charconv>
#include <string>
#include <vector>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/print.h"
#include "vyr/vyrsyntax/scanner.h"

namespace ovpolicy::casetest {
namespace {

// Parses "start=L,C,B" into a position.
bool ParseStart(std::string_view arg, vyr::Pos& pos) {
  if (arg.rfind("start=", 0) != 0) return false;
  std::string_view text = arg.substr(6);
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

ModeResult RunTemplateTokens(const CaseFile& file) {
  ModeResult res;
  vyr::Pos start = vyr::kInitialPos;
  for (const std::string& arg : file.args) {
    if (!ParseStart(arg, start)) {
      res.error = "mode \"template_tokens\": unknown argument \"" + EscapeBytes(arg) +
                  "\" (want start=L,C,B)";
      return res;
    }
  }
  const std::string& input = file.Find("input")->content;
  vyr::vyrsyntax::LexResult r = vyr::vyrsyntax::LexTemplate(input, kCaseFilename, start);
  std::vector<std::string> lines;
  for (const auto& t : r.Tokens) {
    lines.push_back(std::string(vyr::vyrsyntax::TokenTypeName(t.Type)) + " " +
                    QuoteBytes(t.Bytes) + " " + FormatRange(t.Range));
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
