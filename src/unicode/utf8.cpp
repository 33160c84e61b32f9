/*
 * Turns bytes into code points and back. The lead byte fixes how many bytes must follow and which
 * values the second one may have; the rest are then checked one by one. The prefix scan steps
 * through the text with that decoder, and a text is valid when the scan reaches its end. Encoding
 * chooses one to four bytes from the size of the code point alone.
 */
#include "unicode/utf8.h"

#include <string>

namespace ovpolicy::unicode {

Decoded DecodeAt(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t left = text.size() - pos;
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  std::int32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte (Unicode table 3-7)
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F;
    // E0 80 AF would decode to 0x2F, which fits in one byte, so the second byte must start at A0.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {-1, 1};
  }
  // `need` leaves out the lead byte, so E2 82 with two bytes left and a need of 2 is cut short;
  // this keeps the loop inside the text.
  if (left <= need) return {-1, 1};
  for (std::size_t i = 1; i <= need; ++i) {
    const unsigned char b = s[i];
    const unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return {-1, 1};
    // Each following byte adds six bits: C3 A9 starts at 3, and (3 << 6) | 0x29 is 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1};
}

std::size_t ValidPrefixLength(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Decoded d = DecodeAt(text, pos);
    // `pos` still stands at the start of the broken character, so the prefix never ends inside
    // one.
    if (d.Codepoint < 0) break;
    pos += d.Length;
  }
  return pos;
}

bool IsValidUtf8(std::string_view text) { return ValidPrefixLength(text) == text.size(); }

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace ovpolicy::unicode
