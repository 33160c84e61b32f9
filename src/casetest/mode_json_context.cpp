// Mode "json_context": the property path that the JSON-form navigation gives for byte offsets.
#include <charconv>
#include <string>
#include <vector>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/print.h"
#include "vyr/json/navigation.h"
#include "vyr/json/parser.h"

namespace ovpolicy::casetest {
namespace {

// Parses the document once, then answers every offset from the same navigation. The parser's
// diagnostics are not part of the output.
ModeResult RunJsonContext(const CaseFile& file) {
  ModeResult res;
  if (!file.args.empty()) {
    res.error = "mode \"json_context\" takes no arguments";
    return res;
  }
  const std::string& input = file.Find("input")->content;
  const vyr::json::ParseResult parsed = vyr::json::ParseFileContent(input, std::string(kCaseJsonFilename), vyr::kInitialPos);
  const vyr::json::Navigation nav(parsed.Root);
  std::vector<std::string> lines;
  // Each line of "offsets" holds one byte offset; blank lines are passed over.
  const std::string& offsets = file.Find("offsets")->content;
  // `at` is the start of the next line. With "3\n\n10" it goes 0, 2, 3, 6: the lines are "3", an
  // empty one and "10", and 6 is past the size of 5, which ends the loop.
  std::size_t at = 0;
  while (at < offsets.size()) {
    std::size_t end = offsets.find('\n', at);
    if (end == std::string::npos) end = offsets.size();
    const std::string_view line = std::string_view(offsets).substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    std::int64_t offset = 0;
    const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), offset);
    // Both checks are needed: `from_chars` stops quietly at the first character it can't use, so
    // "12x" succeeds with `ptr` at the "x". Leading spaces and a "+" are refused, a "-" is read,
    // and a number too large for 64 bits fails through `ec`.
    if (ec != std::errc() || ptr != line.data() + line.size()) {
      res.error = "mode \"json_context\": offset \"" + EscapeBytes(line) + "\" is not a number";
      return res;
    }
    lines.push_back(std::to_string(offset) + " " + QuoteBytes(nav.ContextString(offset)));
  }
  res.outputs.emplace_back("context", std::move(lines));
  return res;
}

const ModeRegistrar kRegistrar{Mode{
    "json_context",
    "the navigation's property path for each byte offset of section \"offsets\": OFFSET \"PATH\"",
    {"input", "offsets"},
    {},
    {"context"},
    RunJsonContext,
}};

}  // namespace
}  // namespace ovpolicy::casetest
