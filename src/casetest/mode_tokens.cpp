// The scanner modes: the token modes of the native syntax, the JSON form and the legacy reader
// (one table, one runner), and the modes beside them that read a literal or cut lines.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "casetest/args.h"
#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/print.h"
#include "vyr/json/scanner.h"
#include "vyr/range_scanner.h"
#include "vyr/vyrsyntax/parser.h"
#include "vyr/vyrsyntax/peeker.h"
#include "vyr/vyrsyntax/scanner.h"
#include "vyr/vyrsyntax/string_literal.h"
#include "vyr1/json/scanner.h"
#include "vyr1/scanner/scanner.h"

namespace ovpolicy::casetest {
namespace {

namespace vs = vyr::vyrsyntax;
using Outputs = std::vector<std::vector<std::string>>;  // in the order of the mode's outputs

// A bounded run of the legacy scanners: they always end in EOF, but a broken one must not hang
// the runner.
constexpr std::size_t kMaxTokens = 1 << 20;

// A token of the native syntax: KIND "BYTES" RANGE.
std::string TokenLine(const vs::Token& t, const vs::TokenSource& src) {
  // The token is resolved through `src` for both its bytes and its range, so `src` must be the
  // source the token was lexed from; the callers pass the two halves of one lexer result.
  return std::string(vs::TokenTypeName(t.Type)) + " " + QuoteBytes(src.Bytes(t)) + " " +
         FormatRange(src.Range(t));
}

// Gives two lists, tokens first and diagnostics second. An entry of kTokenModes that calls this
// must name its outputs in the same order.
Outputs NativeTokens(const vs::LexResult& r) {
  std::vector<std::string> lines;
  for (const auto& t : r.Tokens) lines.push_back(TokenLine(t, r.Source));
  return {std::move(lines), FormatDiagnostics(r.Diags)};
}

// Every token of a legacy scanner up to and including the first EOF, and its reports.
template <class Scanner, class IsEof, class Line>
Outputs LegacyTokens(Scanner& scanner, IsEof isEof, Line line) {
  // Both lists exist before the first scan, so input without reports still gives an empty second
  // list and RunTokenMode can index it.
  Outputs out(2);
  // Set before the first Scan so that no report is missed. The callback refers to the local `out`,
  // so the scanner must not be used after this function returns; both callers build it for this
  // one run and then drop it.
  scanner.Error = [&out](const auto& pos, std::string_view msg) {
    out[1].push_back(pos.String() + " " + EscapeBytes(msg));
  };
  // Normally left through the EOF test. If the bound of 1 << 20 (1048576) tokens is reached first,
  // the list simply ends without an EOF line, which makes the case output differ from one that
  // finished.
  for (std::size_t i = 0; i < kMaxTokens; ++i) {
    const auto tok = scanner.Scan();
    // The line is added before the EOF test, so the EOF token and its position are part of the
    // output.
    out[0].push_back(line(tok));
    if (isEof(tok)) break;
  }
  return out;
}

// One token mode: the arguments it takes beyond none (`start=L,C,B`, one flag word) and its
// scanner, which gives the outputs of `outputs` in order.
struct TokenMode {
  const char* name;
  const char* summary;
  // When false, no start rule is offered to ParseArgs and `scan` receives vyr::kInitialPos.
  bool start;        // takes start=L,C,B
  const char* flag;  // a flag word it takes, or null
  // Output names, matched by index with the lists `scan` returns; `scan` must return at least this
  // many.
  std::vector<std::string> outputs;
  // Called with the position and flag left by argument parsing. An entry that takes no flag word
  // receives false, which is why several lambdas leave those parameters unnamed.
  std::function<Outputs(const std::string& input, vyr::Pos start, bool flag)> scan;
};

// The entries hold only what differs between the modes; RunTokenMode does the argument parsing and
// the naming of outputs for each of them. The lambdas capture nothing, so an entry can be run for
// many cases.
const TokenMode kTokenModes[] = {
    {"tokens",
     "tokens and lexical diagnostics of a configuration (or, with `expression`, an expression); "
     "args: [start=L,C,B] [expression]",
     true,
     "expression",
     {"tokens", "diagnostics"},
     [](const std::string& in, vyr::Pos at, bool expr) {
       // Chooses the lexer by function pointer, so LexExpression and LexConfig must keep the same
       // signature. Without the flag word the input is read as a configuration.
       return NativeTokens((expr ? &vs::LexExpression : &vs::LexConfig)(in, kCaseFilename, at));
     }},
    {"template_tokens",
     "tokens and lexical diagnostics of a bare template; args: [start=L,C,B]",
     true,
     nullptr,
     {"tokens", "diagnostics"},
     [](const std::string& in, vyr::Pos at, bool) {
       return NativeTokens(vs::LexTemplate(in, kCaseFilename, at));
     }},
    {"ident_tokens",
     "tokens of the identifier-only scanner mode; no args",
     false,
     nullptr,
     {"tokens"},
     [](const std::string& in, vyr::Pos at, bool) {
       // This mode declares a single output, so the lines are built here instead of through
       // NativeTokens, which returns a second list of diagnostics. `at` is the initial position,
       // because the entry takes no start.
       const auto r = vs::ScanTokens(in, kCaseFilename, at, vs::ScanMode::IdentOnly);
       std::vector<std::string> lines;
       for (const auto& t : r.Tokens) lines.push_back(TokenLine(t, r.Source));
       return Outputs{std::move(lines)};
     }},
    {"json_tokens",
     "the JSON-form scanner's tokens: KIND \"BYTES\" RANGE; args: [start=L,C,B]",
     true,
     nullptr,
     {"tokens"},
     [](const std::string& in, vyr::Pos at, bool) {
       // Tokens of this scanner get their range from the list that holds them, not from a
       // TokenSource, so TokenLine does not fit here. The name in the ranges is the JSON case
       // filename rather than the native one.
       const vyr::json::TokenList list = vyr::json::Scan(in, std::string(kCaseJsonFilename), at);
       std::vector<std::string> lines;
       for (const vyr::json::Token& tok : list.Tokens) {
         lines.push_back(vyr::json::TokenTypeName(tok.Type) + " " + QuoteBytes(tok.Bytes) + " " +
                         FormatRange(list.RangeOf(tok)));
       }
       return Outputs{std::move(lines)};
     }},
    {"legacy-tokens",
     "the legacy native scanner: KIND \"TEXT\" POS per token, POS MESSAGE per report",
     false,
     nullptr,
     {"tokens", "reports"},
     [](const std::string& in, vyr::Pos, bool) {
       // The legacy scanner is built from the input alone and has no start position to set. Its
       // tokens carry a single position instead of a range, hence POS in the line where the native
       // modes print RANGE.
       vyr1::scanner::Scanner scanner(in);
       return LegacyTokens(
           scanner, [](const vyr1::token::Token& t) { return t.Type == vyr1::token::Type::Eof; },
           [](const vyr1::token::Token& t) {
             return vyr1::token::String(t.Type) + " " + QuoteBytes(t.Text) + " " + t.Pos.String();
           });
     }},
    {"legacy-json-tokens",
     "the legacy JSON-form scanner: KIND \"TEXT\" POS per token, POS MESSAGE per report",
     false,
     nullptr,
     {"tokens", "reports"},
     [](const std::string& in, vyr::Pos, bool) {
       vyr1::json::Scanner scanner(in);
       // Same run as for the native legacy scanner; only the test for EOF and the way a type is
       // named differ, since the two scanners have separate token types.
       return LegacyTokens(
           scanner, [](const vyr1::json::Token& t) { return t.Type == vyr1::json::Type::EOF_; },
           [](const vyr1::json::Token& t) {
             return vyr1::json::TypeString(t.Type) + " " + QuoteBytes(t.Text) + " " +
                    t.Pos.String();
           });
     }},
};

// Builds the rules from the entry, lets ParseArgs fill `start` and `flag` through them, then
// scans. The scan must come after parsing, as the rules write into these two locals and they hold
// defaults until then.
ModeResult RunTokenMode(const TokenMode& m, const CaseFile& file) {
  vyr::Pos start = vyr::kInitialPos;
  bool flag = false;
  std::vector<ArgRule> rules;
  if (m.start) rules.push_back(Start(start));
  if (m.flag != nullptr) rules.push_back(Flag(m.flag, flag));
  if (auto err = ParseArgs(file, rules)) return ModeError(*err);
  // The section is dereferenced directly, so the case must have an `input` section; kTokenTable
  // lists it for each mode it makes.
  Outputs lists = m.scan(file.Find("input")->Content, start, flag);
  ModeResult res;
  // Pairs names with lists by index: for `legacy-tokens`, lists[0] becomes "tokens" and lists[1]
  // becomes "reports". The loop counts the names, so a list beyond them would not be printed.
  for (std::size_t i = 0; i < m.outputs.size(); ++i)
    res.Outputs.emplace_back(m.outputs[i], std::move(lists[i]));
  return res;
}

// Mode "lines": the input cut into lines by the range scanner, each with its range.
ModeResult RunLines(const CaseFile& file) {
  vyr::Pos start = vyr::kInitialPos;
  // Handed to the start rule together with `start`, and then chooses the constructor. While it is
  // false the plain scanner is used, which takes no position.
  bool fragment = false;
  if (auto err = ParseArgs(file, {Start(start, &fragment)})) return ModeError(*err);
  const std::string& input = file.Find("input")->Content;
  vyr::RangeScanner sc =
      fragment
          ? vyr::NewRangeScannerFragment(input, std::string(kCaseFilename), start, vyr::ScanLines)
          : vyr::NewRangeScanner(input, std::string(kCaseFilename), vyr::ScanLines);
  // Each line is printed as quoted bytes, so control characters in it cannot break the
  // one-line-per-entry output.
  std::vector<std::string> lines;
  while (sc.Scan()) lines.push_back(QuoteBytes(sc.Bytes()) + " " + FormatRange(sc.Range()));
  // Asked only once Scan has returned false, since that result alone does not tell the end of
  // input from a failure. The error becomes the last line, after the lines already cut, and the
  // mode itself still succeeds.
  if (sc.Err()) lines.push_back("error: " + EscapeTextLine(*sc.Err()));
  ModeResult res;
  res.Outputs.emplace_back("lines", std::move(lines));
  return res;
}

// Mode "string_literals": every literal token of the input, decoded, with the escape diagnostics.
ModeResult RunStringLiterals(const CaseFile& file) {
  // Unset means that the input is lexed as a configuration; the word `template` switches to a bare
  // template. Repeating the word changes nothing.
  bool tmpl = false;
  for (const std::string& arg : file.Args) {
    if (arg != "template")
      return ModeError("mode \"string_literals\": unknown argument (want template)");
    tmpl = true;
  }
  const std::string& input = file.Find("input")->Content;
  auto lexed = tmpl ? vs::LexTemplate(input, kCaseFilename, vyr::kInitialPos)
                    : vs::LexConfig(input, kCaseFilename, vyr::kInitialPos);
  std::vector<std::string> lines;
  // Collects only what decoding the literals reports; the lexer's own diagnostics belong to the
  // token modes.
  vyr::Diagnostics diags;
  for (const auto& t : lexed.Tokens) {
    // Other token types give no line, so input without literals leaves both outputs empty.
    if (t.Type != vs::TokenQuotedLit && t.Type != vs::TokenStringLit) continue;
    vs::StringLiteral lit = vs::ParseStringLiteralToken(t, lexed.Source);
    // Shows the raw bytes and the decoded text side by side, so an escape can be compared with
    // what it became.
    lines.push_back(std::string(vs::TokenTypeName(t.Type)) + " " +
                    QuoteBytes(lexed.Source.Bytes(t)) + " -> " + QuoteBytes(lit.Text));
    diags.Extend(lit.Diags);
  }
  ModeResult res;
  res.Outputs.emplace_back("literals", std::move(lines));
  res.Outputs.emplace_back("diagnostics", FormatDiagnostics(diags));
  return res;
}

// Mode "quoted_string": one quoted string read where template sequences are not allowed.
ModeResult RunQuotedString(const CaseFile& file) {
  if (auto e = NoArgs(file)) return ModeError(*e);
  auto lexed = vs::LexConfig(file.Find("input")->Content, kCaseFilename, vyr::kInitialPos);
  // Only the token list is moved out; `lexed.Source` remains usable, and the parser later resolves
  // the bytes and range of the next token.
  vs::Peeker peeker(std::move(lexed.Tokens), lexed.Source, false);
  vs::Parser parser(peeker);
  vs::QuotedStringLiteral lit = parser.ParseQuotedStringLiteral();
  // Peeked after the parse to show where the parser stopped, which matters most when the string
  // was malformed and it had to recover.
  vs::Token next = parser.Peek();
  ModeResult res;
  res.Outputs.emplace_back(
      "result",
      std::vector<std::string>{"text: " + QuoteBytes(lit.Text), "range: " + FormatRange(lit.Range),
                               std::string("recovery: ") + (parser.Recovery ? "true" : "false"),
                               "next: " + std::string(vs::TokenTypeName(next.Type)) + " " +
                                   QuoteBytes(parser.BytesOf(next)) + " " +
                                   FormatRange(parser.RangeOf(next))});
  res.Outputs.emplace_back("diagnostics", FormatDiagnostics(lit.Diags));
  return res;
}

// The modes whose arguments or outputs do not fit the TokenMode shape, each with a runner of its
// own.
const ModeTable kModes{
    {Mode{"lines",
          "the input's lines as the range scanner cuts them; args: [start=L,C,B]",
          {"input"},
          {},
          {"lines"},
          RunLines},
     Mode{"string_literals",
          "each literal token decoded (KIND \"BYTES\" -> \"TEXT\") with escape diagnostics; "
          "args: [template]",
          {"input"},
          {},
          {"literals", "diagnostics"},
          RunStringLiterals},
     Mode{"quoted_string",
          "one quoted string read as a block label: text, range, recovery flag, next token, "
          "diagnostics; no args",
          {"input"},
          {},
          {"result", "diagnostics"},
          RunQuotedString}}};

// Turns each TokenMode into a Mode. It must be defined after kTokenModes, because objects in one
// source file are initialised in order of definition and this one reads the array.
const ModeTable kTokenTable{
    kTokenModes, [](const TokenMode& m) {
      // The runner keeps a reference to the entry, not a copy. That holds because `m` is an
      // element of the static array kTokenModes, which lives as long as the table.
      return Mode{m.name, m.summary, {"input"},
                  {},     m.outputs, [&m](const CaseFile& f) { return RunTokenMode(m, f); }};
    }};

}  // namespace
}  // namespace ovpolicy::casetest
