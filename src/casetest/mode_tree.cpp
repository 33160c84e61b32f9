// Mode "tree": the native-syntax tree and diagnostics of an expression, template, traversal or
// whole configuration file.
#include <string>
#include <vector>

#include "casetest/args.h"
#include "casetest/mode.h"
#include "casetest/print.h"
#include "vyr/vyrsyntax/dump.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::casetest {
namespace {

namespace vs = vyr::vyrsyntax;

// Which parser reads the input; the argument words of the mode map onto these one to one.
enum class Kind { Expression, Template, Traversal, Config };

// The result of one parse. The diagnostics stay unformatted so that RunTree can test whether there
// are any before it writes a heading.
struct Parsed {
  std::vector<std::string> tree;
  vyr::Diagnostics diags;
};

// An empty `ranges` means that ranges are left out of the dump; it is tested as a condition below
// and also passed on to the dump functions.
Parsed ParseOne(Kind kind, const std::string& src, const vs::RangeFormatter& ranges) {
  Parsed out;
  switch (kind) {
    case Kind::Expression:
    case Kind::Template: {
      // Both parsers return the same result type, so one branch serves them. The expression is
      // dumped even when there are diagnostics, so the parsers must give a non-null Expr for
      // broken input too.
      auto r = kind == Kind::Expression ? vs::ParseExpression(src, kCaseFilename, vyr::kInitialPos)
                                        : vs::ParseTemplate(src, kCaseFilename, vyr::kInitialPos);
      out.tree.push_back(vs::DumpExpression(*r.Expr, ranges));
      out.diags = std::move(r.Diags);
      break;
    }
    case Kind::Traversal: {
      auto r = vs::ParseTraversalAbs(src, kCaseFilename, vyr::kInitialPos);
      if (!r.Traversal) {
        // A failed traversal still yields one tree line, which keeps tree lines matched with input
        // lines when `lines` is given.
        out.tree.emplace_back("none");
      } else {
        std::string line = vs::DumpTraversal(*r.Traversal);
        if (ranges) {
          // DumpTraversal takes no formatter, so the ranges follow the text, one per step in step
          // order.
          for (const auto& step : *r.Traversal) line.append(" ").append(ranges(step.SourceRange()));
        }
        out.tree.push_back(std::move(line));
      }
      out.diags = std::move(r.Diags);
      break;
    }
    case Kind::Config: {
      auto r = vs::ParseConfig(src, kCaseFilename, vyr::kInitialPos);
      if (ranges) {
        // The header with the body's own range and its end range appears only with `ranges`;
        // otherwise the output starts with the lines of DumpBody.
        std::string line = "body ";
        line += ranges(r.NativeBody->SrcRange());
        line += " end ";
        line += ranges(r.NativeBody->EndRange());
        out.tree.push_back(std::move(line));
      }
      for (auto& line : vs::DumpBody(*r.NativeBody, ranges)) out.tree.push_back(std::move(line));
      out.diags = std::move(r.Diags);
      break;
    }
  }
  return out;
}

ModeResult RunTree(const CaseFile& file) {
  ModeResult res;
  Kind kind = Kind::Expression;
  bool eachLine = false;
  vs::RangeFormatter ranges;
  // The four kind words write the same variable, so `kind` stays Expression when none is given.
  // The word `ranges` fills the formatter that is otherwise empty.
  if (auto err = ParseArgs(
          file,
          {Set("expression", kind, Kind::Expression), Set("template", kind, Kind::Template),
           Set("traversal", kind, Kind::Traversal), Set("config", kind, Kind::Config),
           Flag("lines", eachLine), Set("ranges", ranges, vs::RangeFormatter(FormatRange))})) {
    return ModeError(*err);
  }
  const std::string& input = file.Find("input")->Content;
  std::vector<std::string> tree;
  std::vector<std::string> diagLines;
  if (eachLine) {
    // Every input line is a case of its own: one tree line per input line, and the
    // diagnostics of each line under a "line N:" heading.
    std::size_t at = 0;
    int number = 0;
    while (at < input.size()) {
      std::size_t nl = input.find('\n', at);
      if (nl == std::string::npos) nl = input.size();
      std::string line = input.substr(at, nl - at);
      at = nl + 1;
      ++number;
      // Each line is parsed from the initial position, so its ranges restart there and only the
      // "line N:" heading tells which line a diagnostic belongs to.
      Parsed p = ParseOne(kind, line, ranges);
      for (auto& t : p.tree) tree.push_back(std::move(t));
      if (!p.diags.empty()) {
        diagLines.push_back("line " + std::to_string(number) + ":");
        for (auto& d : FormatDiagnostics(p.diags)) diagLines.push_back(std::move(d));
      }
    }
  } else {
    // Without `lines` the whole input is one case, line feeds included, and is parsed even when
    // empty.
    Parsed p = ParseOne(kind, input, ranges);
    tree = std::move(p.tree);
    diagLines = FormatDiagnostics(p.diags);
  }
  res.Outputs.emplace_back("tree", std::move(tree));
  res.Outputs.emplace_back("diagnostics", std::move(diagLines));
  return res;
}

const ModeTable kModes{
    {Mode{"tree",
          "native-syntax tree and parse diagnostics; args: expression|template|traversal|config, "
          "lines (each input line separately), ranges",
          {"input"},
          {},
          {"tree", "diagnostics"},
          RunTree}}};

}  // namespace
}  // namespace ovpolicy::casetest
