// Mode "legacy-value": the typed value of one legacy-reader token, or the unquoting alone.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "vyr1/strconv/unquote.h"
#include "vyr1/token/token.h"

namespace ovpolicy::casetest {
namespace {

namespace token = vyr1::token;

// The native kind whose name is `name`, if any.
std::optional<token::Type> KindNamed(const std::string& name) {
  // Tries each enum value from 0 to Sub and compares its printed name exactly. This relies on the
  // values having no gaps and on Sub being the highest: a kind added after Sub would not be found.
  for (int v = 0; v <= static_cast<int>(token::Type::Sub); ++v) {
    const auto t = static_cast<token::Type>(v);
    if (token::String(t) == name) return t;
  }
  return std::nullopt;
}

std::string ShortestDouble(double d) {
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double, so
  // 0.1 prints as `0.1`. It writes no terminating null, hence the string is built from the buffer
  // start and `res.ptr`.
  const auto res = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, res.ptr);
}

std::string LiteralLine(const token::Literal& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return "int " + std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return "float " + ShortestDouble(*d);
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "bool true" : "bool false";
  // Reached once the other three types are ruled out; std::get would throw if the variant held
  // something else.
  return "string " + QuoteBytes(std::get<std::string>(v));
}

ModeResult RunLegacyValue(const CaseFile& file) {
  ModeResult res;
  const auto& args = file.Args;
  // True only for exactly two arguments with `json` second, so the next test can reject any other
  // second word.
  const bool json = args.size() == 2 && args[1] == "json";
  if (args.empty() || args.size() > 2 || (args.size() == 2 && !json)) {
    return ModeError("mode \"legacy-value\" takes KIND [json] (KIND a token kind name or unquote)");
  }
  const std::string& text = file.Find("input")->Content;
  std::string line;
  if (args[0] == "unquote") {
    if (json)
      return ModeError("mode \"legacy-value\": `json` applies to STRING tokens, not to unquote");
    const errors::Result<std::string> r = vyr1::strconv::Unquote(text);
    // A failed unquote becomes the output line, so a case can expect it; only bad arguments are
    // mode errors.
    line = r.ok() ? "string " + QuoteBytes(r.value())
                  : "error: " + EscapeTextLine(r.error().Message());
  } else {
    const std::optional<token::Type> kind = KindNamed(args[0]);
    // The empty check comes first because the second half dereferences `kind`.
    if (!kind || (json && *kind != token::Type::String)) {
      return ModeError("mode \"legacy-value\": unknown kind \"" + EscapeBytes(args[0]) +
                       "\" (want a token kind name, `json` only with STRING)");
    }
    // Only the kind, text and JSON flag are set; the position keeps its default.
    token::Token tok;
    tok.Type = *kind;
    tok.Text = text;
    tok.JSON = json;
    const errors::Result<token::Literal> r = tok.Value();
    line = r.ok() ? LiteralLine(r.value()) : "error: " + EscapeTextLine(r.error().Message());
  }
  res.Outputs.emplace_back("value", std::vector<std::string>{line});
  return res;
}

const ModeTable kModes{
    {Mode{"legacy-value",
          "typed value of one legacy-reader token whose text is the input (use noeol); args: KIND "
          "[json] with KIND a token kind name (json: a JSON-form STRING), or unquote",
          {"input"},
          {},
          {"value"},
          RunLegacyValue}}};

}  // namespace
}  // namespace ovpolicy::casetest
