// The value library's side of the MessagePack check against an independent codec
// (msgpack_check.mjs): `write` prints our encodings as "NAME HEX" lines; `read` takes
// "NAME HEX" lines on standard input, reads each against its wire type and compares the value.
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "strings/hex.h"
#include "value/msgpack.h"
#include "value/refine.h"
#include "value/value.h"

namespace {

using namespace ovpolicy::value;

// The wire type is kept apart from the value because the two can differ: the row named dynamic
// writes a string against the dynamic type.
struct Written {
  std::string name;
  TypedValue value;
  ValueType wire;
};

std::vector<Written> Ours() {
  // Many rows sit at the edge of a MessagePack format: -33 is one below the single-byte negatives,
  // 65535 is the largest 16-bit unsigned number, 4294967296 is the first that needs 64 bits, and
  // 32 bytes of text are one too many for the short string form. 9223372036854775808 is one above
  // the largest signed 64-bit number.
  const ValueType S = ValueType::String(), N = ValueType::Number(), D = ValueType::Dynamic();
  // Dereferences the result without a check, so the text passed in must be a valid number.
  auto num = [](const char* t) { return *ParseNumberVal(t); };
  return {
      {"int_small", NumberIntVal(5), N},
      {"int_neg", NumberIntVal(-33), N},
      {"int_u16", NumberIntVal(65535), N},
      {"int_big", NumberIntVal(4294967296), N},
      {"int_min", NumberIntVal(INT64_MIN), N},
      {"float_half", num("0.5"), N},
      {"decimal_tenth", num("0.1"), N},
      {"beyond_int64", num("9223372036854775808"), N},
      {"infinity", NumberVal(Number::PositiveInfinity()), N},
      {"text", StringVal("h\u00e9llo"), S},
      {"text_32", StringVal(std::string(32, 'x')), S},
      {"bool", True(), ValueType::Bool()},
      {"null", NullVal(S), S},
      {"list", *ListVal({StringVal("a"), NullVal(S)}), ValueType::List(S)},
      {"map", *MapVal({{"b", NumberIntVal(2)}, {"a", NumberIntVal(1)}}), ValueType::Map(N)},
      {"object", *ObjectVal({{"n", NumberIntVal(1)}, {"s", StringVal("x")}}),
       ValueType::Object({{"n", N}, {"s", S}})},
      {"dynamic", StringVal("a"), D},
      {"unknown", UnknownVal(S), S},
      {"unknown_notnull", RefineNotNull(UnknownVal(S)), S},
      {"unknown_bounds",
       *UnknownVal(N).Refine().NotNull().NumberLowerBound(Number::FromInt64(1), true).Build(), N},
  };
}

// What the other codec writes (see msgpack_check.mjs), and what each must read as.
std::map<std::string, std::pair<ValueType, TypedValue>> Theirs() {
  // Names are the keys by which input lines are matched, so they must be the same as those the
  // other side prints.
  const ValueType S = ValueType::String(), N = ValueType::Number();
  return {
      {"int", {N, NumberIntVal(300)}},
      {"negative", {N, NumberIntVal(-100000)}},
      {"float32", {N, *ParseNumberVal("1.5")}},
      {"float64", {N, *ParseNumberVal("0.1")}},
      {"text", {S, StringVal("ol\u00e1")}},
      {"bin_text", {S, StringVal("raw")}},
      {"nil", {S, NullVal(S)}},
      {"list", {ValueType::List(N), *ListVal({NumberIntVal(1), NumberIntVal(2)})}},
      {"object",
       {ValueType::Object({{"a", N}, {"b", ValueType::Bool()}}),
        *ObjectVal({{"a", NumberIntVal(1)}, {"b", False()}})}},
      {"unknown_ext", {N, UnknownVal(N)}},
  };
}

}  // namespace

// Exits with 0 when all went well, 1 when an encoding failed or did not match, and 2 when the mode
// is missing or not recognised.
int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write") {
    for (const Written& w : Ours()) {
      auto b = MsgpackMarshal(w.value, w.wire);
      // The first value that can't be encoded ends the run, after the lines before it have been
      // printed. The message goes to standard error, so it does not mix with the encodings.
      if (!b) {
        std::fprintf(stderr, "%s: %s\n", w.name.c_str(), b.error().Message().c_str());
        return 1;
      }
      std::printf("%s %s\n", w.name.c_str(), ovpolicy::strings::HexEncode(*b).c_str());
    }
    return 0;
  }
  if (mode == "read") {
    auto want = Theirs();
    int failed = 0, seen = 0;
    // Reads to the end of the input and counts failures as it goes, so one run reports every bad
    // line.
    for (std::string line; std::getline(std::cin, line);) {
      std::istringstream in(line);
      std::string name, hex;
      in >> name >> hex;
      // A blank line leaves the name empty, which is not in the map, and so counts as a failure.
      auto it = want.find(name);
      if (it == want.end()) {
        std::printf("%s: not expected\n", name.c_str());
        ++failed;
        continue;
      }
      // Counted before decoding, so a line with a known name and bad data is a failure but not a
      // missing line.
      ++seen;
      const std::optional<std::string> bytes = ovpolicy::strings::HexDecode(hex);
      if (!bytes) {
        std::printf("%s: not hexadecimal: %s\n", name.c_str(), hex.c_str());
        ++failed;
        continue;
      }
      auto v = MsgpackUnmarshal(*bytes, it->second.first);
      // The test for an error comes first, because only a successful result can be compared. The
      // comparison is with the exact expected value, including its type.
      if (!v || !v->RawEquals(it->second.second)) {
        std::printf("%s: read %s, want %s\n", name.c_str(),
                    v ? v->DebugString().c_str() : v.error().Message().c_str(),
                    it->second.second.DebugString().c_str());
        ++failed;
      }
    }
    // Notices encodings that never arrived; without this, empty input would pass.
    if (seen != static_cast<int>(want.size())) {
      std::printf("read %d encodings, want %zu\n", seen, want.size());
      ++failed;
    }
    std::printf("%d of %zu read back\n", seen - failed, want.size());
    return failed == 0 ? 0 : 1;
  }
  std::fprintf(stderr, "usage: msgpack_peer write|read\n");
  return 2;
}
