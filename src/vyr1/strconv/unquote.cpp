/*
 * Turns the source form of a double-quoted literal into the text it stands for. Both entry points
 * strip the quotes through Inner, return early when nothing needs decoding, and otherwise walk the
 * bytes with one index that the helpers advance. They differ in how they treat "${", surrogates
 * and raw newlines; Unquote alone passes interpolations to CopyInterpolation.
 */
#include "vyr1/strconv/unquote.h"

#include <cstddef>
#include <cstdint>

#include "unicode/utf8.h"

namespace ovpolicy::vyr1::strconv {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

errors::Error Syntax() { return errors::Error("invalid syntax"); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code point at `in[i]`, U+FFFD for a malformed byte, and its length in bytes.
unicode::Decoded DecodeOrReplace(std::string_view in, std::size_t i) {
  unicode::Decoded d = unicode::DecodeAt(in, i);
  if (d.Codepoint < 0) d.Codepoint = static_cast<std::int32_t>(kReplacement);
  return d;
}

// Reads one character or escape at `in[i]`, appends its bytes to `out` and advances `i`.
// Returns false for what the literal may not hold.
bool UnquoteChar(std::string_view in, std::size_t& i, std::string& out, bool surrogateFails) {
  // Unsigned, so that bytes from 0x80 up compare correctly where plain char is signed.
  const auto c = static_cast<unsigned char>(in[i]);
  // A bare quote ends up here and fails; an escaped one is consumed below together with its
  // backslash.
  if (c == '"') return false;
  if (c >= 0x80) {
    const unicode::Decoded d = unicode::DecodeAt(in, i);
    if (d.Codepoint < 0) {
      unicode::AppendUtf8(out, kReplacement);
    } else {
      out.append(in.substr(i, d.Length));
    }
    i += d.Length;
    return true;
  }
  if (c != '\\') {
    out.push_back(static_cast<char>(c));
    ++i;
    return true;
  }
  if (i + 1 >= in.size()) return false;
  const char e = in[i + 1];
  i += 2;
  switch (e) {
    case 'a': out.push_back('\a'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'v': out.push_back('\v'); return true;
    case '\\': out.push_back('\\'); return true;
    case '"': out.push_back('"'); return true;
    case 'x':
    case 'u':
    case 'U': {
      const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      // The index is at most in.size() after the step over the escape letter, so this subtraction
      // cannot wrap.
      if (in.size() - i < digits) return false;
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < digits; ++k) {
        const int h = HexValue(in[i + k]);
        if (h < 0) return false;
        v = v * 16 + static_cast<std::uint32_t>(h);
      }
      i += digits;
      if (e == 'x') {
        // An x escape yields one raw byte, not a code point: \xff appends the single byte 0xFF, so
        // the result need not be valid UTF-8.
        out.push_back(static_cast<char>(v));
        return true;
      }
      // Eight hexadecimal digits just fit 32 bits, so v cannot overflow before this check.
      if (v > 0x10FFFF) return false;
      const bool surrogate = v >= 0xD800 && v <= 0xDFFF;
      if (surrogate && surrogateFails) return false;
      // Surrogate pairs are not joined: each half becomes its own U+FFFD.
      unicode::AppendUtf8(out, surrogate ? kReplacement : static_cast<char32_t>(v));
      return true;
    }
    default: break;
  }
  if (e >= '0' && e <= '7') {
    // An octal escape takes exactly three digits, of which e is the first. For \101 the value goes
    // 1, 8, 65, which is "A".
    if (in.size() - i < 2) return false;
    std::uint32_t v = static_cast<std::uint32_t>(e - '0');
    for (std::size_t k = 0; k < 2; ++k) {
      const char d = in[i + k];
      if (d < '0' || d > '7') return false;
      v = v * 8 + static_cast<std::uint32_t>(d - '0');
    }
    i += 2;
    // Three octal digits reach 511, but the result is one byte: \377 is 255 and passes, \400 is
    // 256 and fails.
    if (v > 255) return false;
    out.push_back(static_cast<char>(v));
    return true;
  }
  return false;  // a single quote or any other character
}

// Copies an interpolation that starts after "${" at `in[i]` up to and including the "}" that
// closes it; nothing inside is unescaped. Returns false for a U+FFFD or an unclosed brace.
bool CopyInterpolation(std::string_view in, std::size_t& i, std::string& out) {
  int depth = 1;
  while (i < in.size()) {
    const unicode::Decoded d = DecodeOrReplace(in, i);
    // A correctly encoded U+FFFD in the source fails just like a malformed byte, since both
    // compare equal here.
    if (static_cast<char32_t>(d.Codepoint) == kReplacement) return false;
    out.append(in.substr(i, d.Length));
    i += d.Length;
    // Braces count wherever they stand, even within nested quotes. For "${a{b}c}" the depth goes
    // 1, 2, 1, 0.
    if (d.Codepoint == '{') {
      ++depth;
    } else if (d.Codepoint == '}' && --depth == 0) {
      return true;
    }
  }
  return false;
}

// The inner text of a double-quoted literal, or nothing when `s` is not one.
bool Inner(std::string_view s, std::string_view& inner) {
  // The size check must come first: a lone quote would match itself as both ends, and front()
  // needs a non-empty view.
  if (s.size() < 2 || s.front() != s.back() || s.front() != '"') return false;
  inner = s.substr(1, s.size() - 2);
  return true;
}

}  // namespace

errors::Result<std::string> Unquote(std::string_view s) {
  std::string_view in;
  if (!Inner(s, in)) return Syntax();
  const bool dollar = in.find('$') != std::string_view::npos;
  // With a "$" present the newline check is left to the loop, because an interpolation may hold
  // raw newlines.
  if (!dollar && in.find('{') == std::string_view::npos &&
      in.find('\n') != std::string_view::npos) {
    return Syntax();
  }
  if (!dollar && in.find_first_of("\\\"") == std::string_view::npos) return std::string(in);

  std::string out;
  out.reserve(in.size() * 3 / 2);
  std::size_t i = 0;
  while (i < in.size()) {
    // A "$" before anything but "{" is ordinary text and goes through UnquoteChar.
    if (in[i] == '$' && i + 1 < in.size() && in[i + 1] == '{') {
      out.append("${");
      // Step over the brace before the call: CopyInterpolation starts at depth 1 and would
      // otherwise count it twice.
      i += 2;
      if (!CopyInterpolation(in, i, out)) return Syntax();
      continue;
    }
    // UnquoteChar would copy a raw newline, so it is refused before the call.
    if (in[i] == '\n' || !UnquoteChar(in, i, out, /*surrogateFails=*/false)) return Syntax();
  }
  return out;
}

errors::Result<std::string> UnquoteStandard(std::string_view s) {
  std::string_view in;
  if (!Inner(s, in) || in.find('\n') != std::string_view::npos) return Syntax();
  // Malformed bytes must take the loop, where they become U+FFFD, so the shortcut also needs valid
  // UTF-8.
  if (in.find_first_of("\\\"") == std::string_view::npos && unicode::IsValidUtf8(in)) {
    return std::string(in);
  }
  std::string out;
  out.reserve(in.size() * 3 / 2);
  for (std::size_t i = 0; i < in.size();) {
    if (!UnquoteChar(in, i, out, /*surrogateFails=*/true)) return Syntax();
  }
  return out;
}

}  // namespace ovpolicy::vyr1::strconv
