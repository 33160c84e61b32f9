// Mode "lines": cuts the input into lines with the range scanner and prints each line's range.
#include <charconv>
#include <string>
#include <vector>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/print.h"
#include "vyr/range_scanner.h"

namespace ovpolicy::casetest {
namespace {

// Parses "L,C,B" into a position.
bool ParsePos(std::string_view text, vyr::Pos& pos) {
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

ModeResult RunLines(const CaseFile& file) {
  ModeResult res;
  vyr::Pos start = vyr::kInitialPos;
  bool fragment = false;
  for (const std::string& arg : file.args) {
    if (arg.rfind("start=", 0) == 0 && ParsePos(std::string_view(arg).substr(6), start)) {
      fragment = true;
    } else {
      res.error = "mode \"lines\": unknown argument \"" + EscapeBytes(arg) + "\" (want start=L,C,B)";
      return res;
    }
  }
  const std::string& input = file.Find("input")->content;
  vyr::RangeScanner sc =
      fragment ? vyr::NewRangeScannerFragment(input, std::string(kCaseFilename), start, vyr::ScanLines)
               : vyr::NewRangeScanner(input, std::string(kCaseFilename), vyr::ScanLines);
  std::vector<std::string> lines;
  while (sc.Scan()) lines.push_back(QuoteBytes(sc.Bytes()) + " " + FormatRange(sc.Range()));
  if (sc.Err()) lines.push_back("error: " + EscapeTextLine(*sc.Err()));
  res.outputs.emplace_back("lines", std::move(lines));
  return res;
}

const ModeRegistrar kRegistrar{Mode{
    "lines",
    "the input's lines as the range scanner cuts them; args: [start=L,C,B]",
    {"input"},
    {},
    {"lines"},
    RunLines,
}};

}  // namespace
}  // namespace ovpolicy::casetest
