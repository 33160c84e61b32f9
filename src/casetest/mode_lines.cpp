// Mode "lines": cuts the input into lines with the range scanner and prints each line's range.
#include <string>
#include <vector>

#include "casetest/args.h"
#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/print.h"
#include "vyr/range_scanner.h"

namespace ovpolicy::casetest {
namespace {

ModeResult RunLines(const CaseFile& file) {
  ModeResult res;
  vyr::Pos start = vyr::kInitialPos;
  // Kept apart from `start`, because a given start may equal the initial position and so cannot
  // itself tell whether the argument was present.
  bool fragment = false;
  for (const std::string& arg : file.args) {
    if (ParseStartArg(arg, start)) {
      fragment = true;
    } else {
      // One unknown argument ends the run before any scanning, so no output is produced.
      res.error = "mode \"lines\": unknown argument \"" + EscapeBytes(arg) + "\" (want start=L,C,B)";
      return res;
    }
  }
  const std::string& input = file.Find("input")->content;
  // The fragment form begins counting at `start`; without the argument, `start` is not used at
  // all.
  vyr::RangeScanner sc =
      fragment ? vyr::NewRangeScannerFragment(input, std::string(kCaseFilename), start, vyr::ScanLines)
               : vyr::NewRangeScanner(input, std::string(kCaseFilename), vyr::ScanLines);
  std::vector<std::string> lines;
  while (sc.Scan()) lines.push_back(QuoteBytes(sc.Bytes()) + " " + FormatRange(sc.Range()));
  // The error goes after the lines already cut, so the output shows how far the scan got.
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
