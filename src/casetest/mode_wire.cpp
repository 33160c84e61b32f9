// Modes "msgpack-write", "msgpack-read", "typejson-write" and "typejson-read": the wire
// encodings of values and types.
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "casetest/eval_functions.h"
#include "casetest/mode.h"
#include "casetest/mode_eval_vars.h"
#include "casetest/value_print.h"
#include "value/msgpack.h"
#include "value/type_json.h"

namespace ovpolicy::casetest {
namespace {

// Used on type texts, so that the line feed ending a section does not reach the type parser. Text
// of white space alone becomes empty. The casts matter because std::isspace is undefined for
// negative char values.
std::string TrimText(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Writes two lower-case digits per byte with single spaces between: bytes 0x0A 0xFF become "0a
// ff", and no bytes become an empty string.
std::string ToHex(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    // Without the cast a byte from 0x80 up could be negative where char is signed, and the shift
    // would index outside the table.
    auto b = static_cast<unsigned char>(ch);
    if (!out.empty()) out += ' ';
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

// Hex digits in pairs, white space anywhere between pairs; nullopt on anything else.
std::optional<std::string> FromHex(std::string_view text) {
  std::string out;
  // The high digit waiting for its partner, or -1 between pairs. In "0a", `0` sets it to 0 and `a`
  // completes the byte 0 * 16 + 10 = 10.
  int hi = -1;
  for (char ch : text) {
    if (std::isspace(static_cast<unsigned char>(ch))) {
      // White space may not split a pair: "0a ff" is read, while "0 a" is refused.
      if (hi >= 0) return std::nullopt;
      continue;
    }
    int d = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
            : (ch >= 'a' && ch <= 'f')                   ? ch - 'a' + 10
            : (ch >= 'A' && ch <= 'F')                   ? ch - 'A' + 10
                                                         : -1;
    if (d < 0) return std::nullopt;
    if (hi < 0) {
      hi = d;
    } else {
      out += static_cast<char>(hi * 16 + d);
      hi = -1;
    }
  }
  // An odd number of digits leaves one waiting, as in "abc". Empty or blank text passes and gives
  // an empty string, which differs from nullopt.
  if (hi >= 0) return std::nullopt;
  return out;
}

// Returns nullopt exactly when it has put an error into `res`, so a caller can return `res` as it
// stands.
std::optional<value::ValueType> WireType(const CaseFile& file, ModeResult& res) {
  ParsedType wire = ParseTypeText(TrimText(file.Find("wire")->Content));
  if (wire.Error) {
    res.Error = "wire: " + *wire.Error;
    return std::nullopt;
  }
  return wire.Type;
}

ModeResult RunMsgpackWrite(const CaseFile& file) {
  ModeResult res;
  std::optional<value::ValueType> wire = WireType(file, res);
  if (!wire) return res;
  EvalVars vars = ParseEvalVars(file.Find("value")->Content, CaseFunctions());
  if (vars.Error) return ModeError(*vars.Error);
  // The value written is `v`; declarations above it may build its parts.
  auto it = vars.Vars.find("v");
  // A section that fails to declare `v` is a fault of the case itself, so it is a mode error and
  // not an output.
  if (it == vars.Vars.end()) return ModeError("section value must declare v");
  // A refused encoding, by contrast, becomes an "error: " line in the output, so a case can expect
  // it. The other modes here treat failures of the conversion they exercise in the same way.
  auto bytes = value::MsgpackMarshal(it->second, *wire);
  res.Outputs.emplace_back(
      "bytes",
      std::vector<std::string>{bytes ? ToHex(*bytes) : "error: " + bytes.error().Message()});
  return res;
}

// Checks the type first and then the hex, so a case with both wrong reports only the type. The
// decoder receives raw bytes, not the hex text.
ModeResult RunMsgpackRead(const CaseFile& file) {
  ModeResult res;
  std::optional<value::ValueType> wire = WireType(file, res);
  if (!wire) return res;
  std::optional<std::string> bytes = FromHex(file.Find("bytes")->Content);
  if (!bytes) return ModeError("section bytes must hold hex byte pairs");
  auto v = value::MsgpackUnmarshal(*bytes, *wire);
  std::string line;
  if (v) {
    line = FormatValue(*v);
  } else {
    // The path names the place inside the value where decoding failed; an empty one means the
    // value as a whole and is written "(root)" to stay visible.
    std::string path = v.error().Path().DebugString();
    line = "error at " + (path.empty() ? std::string("(root)") : path) + ": " + v.error().Message();
  }
  res.Outputs.emplace_back("value", std::vector<std::string>{line});
  return res;
}

ModeResult RunTypeJsonWrite(const CaseFile& file) {
  ModeResult res;
  ParsedType t = ParseTypeText(TrimText(file.Find("input")->Content));
  // Text that does not parse as a type is a mode error; a type that parses but has no JSON form
  // gives an output line.
  if (t.Error) return ModeError("input: " + *t.Error);
  auto json = value::TypeToJson(t.Type);
  res.Outputs.emplace_back(
      "output", std::vector<std::string>{json ? *json : "error: " + json.error().Message()});
  return res;
}

ModeResult RunTypeJsonRead(const CaseFile& file) {
  ModeResult res;
  std::string input = file.Find("input")->Content;
  // Drops one line feed only, not all white space as TrimText does, so any other surrounding space
  // reaches the JSON reader and is part of what the case exercises.
  if (!input.empty() && input.back() == '\n') input.pop_back();
  auto t = value::TypeFromJson(input);
  res.Outputs.emplace_back(
      "output", std::vector<std::string>{t ? FormatType(*t) : "error: " + t.error().Message()});
  return res;
}

const ModeTable kModes{
    {Mode{"msgpack-write",
          "the MessagePack bytes (hex) of v of section value (vars declarations) written against "
          "the "
          "type of section wire, or \"error: TEXT\"",
          {"wire", "value"},
          {},
          {"bytes"},
          RunMsgpackWrite},
     Mode{"msgpack-read",
          "the value read from the hex of section bytes against the type of section wire, or "
          "\"error at PATH: TEXT\" (\"(root)\" for the empty path)",
          {"wire", "bytes"},
          {},
          {"value"},
          RunMsgpackRead},
     Mode{"typejson-write",
          "the type JSON of the type in section input, or \"error: TEXT\"",
          {"input"},
          {},
          {"output"},
          RunTypeJsonWrite},
     Mode{"typejson-read",
          "the type read from the type JSON in section input (its final line feed dropped), or "
          "\"error: TEXT\"",
          {"input"},
          {},
          {"output"},
          RunTypeJsonRead}}};

}  // namespace
}  // namespace ovpolicy::casetest
