/*
 * Parses one verb in a single pass from left to right: flags, width, precision, bracketed index,
 * letter. One position moves through these optional parts in that fixed order, so a part out of
 * its place reaches the final letter test and is refused there.
 */
#include "stdlib/format/verb.h"

#include <algorithm>

#include "unicode/quote.h"
#include "unicode/utf8.h"
#include "value/text.h"

namespace ovpolicy::stdlib::format {
namespace {

// Ten times the limit, so a clamped number still compares above kMaxWidth, while out * 10 + 9
// cannot overflow 64 bits however many digits follow.
constexpr std::uint64_t kSaturated = kMaxWidth * 10;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads digits at `i` into `out`, saturating.
void Digits(std::string_view s, std::size_t& i, std::uint64_t& out) {
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    out = std::min(kSaturated, out * 10 + static_cast<std::uint64_t>(s[i] - '0'));
  }
}

}  // namespace

value::Expected<Verb, std::string> ReadVerb(std::string_view s, std::size_t at) {
  Verb v;
  v.Offset = at;
  std::size_t i = at + 1;
  auto unfinished = [&] {
    return "invalid format string starting at offset " + std::to_string(at);
  };
  auto bad = [&](std::size_t k) {
    const unicode::Decoded d = unicode::DecodeAt(s, k);
    const std::size_t n = d.Codepoint < 0 ? 1 : d.Length;
    return "unrecognized format character " + unicode::Quote(s.substr(k, n)) + " at offset " +
           std::to_string(k);
  };
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ' ')
      v.Space = true;
    else if (c == '#')
      v.Sharp = true;
    else if (c == '+')
      v.Plus = true;
    else if (c == '-')
      v.Minus = true;
    else if (c == '0')
      v.Zero = true;
    else
      break;
  }
  if (i < s.size() && IsDigit(s[i])) {  // not '0': that is a flag
    v.HasWidth = true;
    Digits(s, i, v.Width);
  }
  if (i < s.size() && s[i] == '.') {
    // Set by the dot alone: "%.f" has precision 0, while "%f" has none.
    v.HasPrecision = true;
    ++i;
    Digits(s, i, v.Precision);
  }
  if (i < s.size() && s[i] == '[') {
    ++i;
    if (i == s.size()) return unfinished();
    // The index must start with 1 to 9, which keeps 0 free to mean no index; "[0]" and "[]" both
    // fail here.
    if (s[i] < '1' || s[i] > '9') return bad(i);
    Digits(s, i, v.Index);
    if (i == s.size()) return unfinished();
    if (s[i] != ']') return bad(i);
    ++i;
  }
  if (i == s.size()) return unfinished();
  if (!IsLetter(s[i])) return bad(i);
  v.Letter = s[i];
  v.End = i + 1;
  return v;
}

}  // namespace ovpolicy::stdlib::format
