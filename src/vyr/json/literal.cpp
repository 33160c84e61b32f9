/*
 * Decodes a JSON string token to UTF-8 text and checks whether text is a JSON number. The string
 * decoder makes one pass, copying plain runs whole and handling escapes and other bytes one at a
 * time. Malformed UTF-8 and unpaired surrogates become U+FFFD, while syntax errors stop the
 * decoding with an offset. That offset counts the bytes up to and including the offending one, or
 * is the token's length when the token ends too soon.
 */
#include "vyr/json/literal.h"

#include "unicode/utf8.h"
#include "vyr/json/plain_bytes.h"

namespace ovpolicy::vyr::json {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads four hex digits at token[at..at+4); on failure sets `fail` to the failure offset.
bool ReadHex4(std::string_view token, std::size_t at, char32_t& out, std::size_t& fail) {
  char32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    if (at + k >= token.size()) {
      fail = token.size();
      return false;
    }
    const int h = HexValue(token[at + k]);
    if (h < 0) {
      fail = at + k + 1;
      return false;
    }
    v = v * 16 + static_cast<char32_t>(h);
  }
  out = v;
  return true;
}

// Starts from a new result, so text decoded before the error is dropped.
DecodedString Fail(std::size_t offset) {
  DecodedString r;
  r.ErrorOffset = offset;
  return r;
}

}  // namespace

DecodedString DecodeString(std::string_view token) {
  if (token.empty()) return Fail(0);
  if (token[0] != '"') return Fail(1);
  DecodedString r;
  std::string& out = r.Text;
  out.reserve(token.size());
  std::size_t i = 1;
  while (i < token.size()) {
    const char c = token[i];
    if (c == '"') {
      // Only JSON whitespace may follow the closing quote: `"a"x` fails with offset 4.
      for (std::size_t j = i + 1; j < token.size(); ++j) {
        if (!IsJsonSpace(token[j])) return Fail(j + 1);
      }
      r.Ok = true;
      return r;
    }
    // Without the cast, bytes from 0x80 up would be negative where `char` is signed and be
    // rejected as control characters.
    if (static_cast<unsigned char>(c) < 0x20) return Fail(i + 1);
    if (c != '\\') {
      // Copy the run of plain ASCII bytes at once; check anything else character by character.
      std::size_t j = i;
      while (j < token.size() && kPlainAscii[static_cast<unsigned char>(token[j])]) ++j;
      // The run must stop at quotes, backslashes and control characters, so that the checks above
      // see them on the next pass.
      if (j > i) {
        out.append(token.substr(i, j - i));
        i = j;
        continue;
      }
      const unicode::Decoded d = unicode::DecodeAt(token, i);
      if (d.Codepoint < 0) {
        unicode::AppendUtf8(out, kReplacement);
      } else {
        out.append(token.substr(i, d.Length));
      }
      i += d.Length;
      continue;
    }
    if (i + 1 >= token.size()) return Fail(token.size());
    const char e = token[i + 1];
    switch (e) {
      case '"':
        out += '"';
        i += 2;
        continue;
      case '\\':
        out += '\\';
        i += 2;
        continue;
      case '/':
        out += '/';
        i += 2;
        continue;
      case 'b':
        out += '\b';
        i += 2;
        continue;
      case 'f':
        out += '\f';
        i += 2;
        continue;
      case 'n':
        out += '\n';
        i += 2;
        continue;
      case 'r':
        out += '\r';
        i += 2;
        continue;
      case 't':
        out += '\t';
        i += 2;
        continue;
      case 'u': break;
      default: return Fail(i + 2);
    }
    char32_t cp = 0;
    std::size_t fail = 0;
    if (!ReadHex4(token, i + 2, cp, fail)) return Fail(fail);
    i += 6;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate pairs with an immediately following low-surrogate escape.
      char32_t low = 0;
      std::size_t ignored = 0;
      if (i + 1 < token.size() && token[i] == '\\' && token[i + 1] == 'u' &&
          ReadHex4(token, i + 2, low, ignored) && low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 6;
      } else {
        cp = kReplacement;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    unicode::AppendUtf8(out, cp);
  }
  return Fail(token.size());
}

// Walks the JSON grammar once: optional minus, integer part, optional fraction, optional exponent.
// Empty text, `-`, `1.` and `1e+` fail because each part needs a digit.
bool IsJsonNumber(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (i < n && text[i] == '-') ++i;
  if (i >= n) return false;
  if (text[i] == '0') {
    // A leading zero ends the integer part, so `01` stops at the `1` and fails the final length
    // check.
    ++i;
  } else if (IsDigit(text[i])) {
    while (i < n && IsDigit(text[i])) ++i;
  } else {
    return false;
  }
  if (i < n && text[i] == '.') {
    ++i;
    if (i >= n || !IsDigit(text[i])) return false;
    while (i < n && IsDigit(text[i])) ++i;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= n || !IsDigit(text[i])) return false;
    while (i < n && IsDigit(text[i])) ++i;
  }
  return i == n;
}

}  // namespace ovpolicy::vyr::json
