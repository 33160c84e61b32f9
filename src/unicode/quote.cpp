/*
 * Writes text in double quotes with escapes, in one left-to-right pass that appends to the
 * caller's string. ASCII is settled byte by byte; other characters are decoded, then kept or
 * escaped as IsPrintable decides. Bytes that do not decode are escaped singly.
 */
#include "unicode/quote.h"

#include <utf8proc.h>

#include "unicode/utf8.h"

namespace ovpolicy::unicode {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Emits the highest digit first: 0x1f with two digits takes shift 4 for "1", then shift 0 for "f".
// Bits above the requested digits are dropped, so callers must ask for enough.
void AppendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

bool IsPrintable(char32_t c) {
  // Needed ahead of the switch, where space separators fall to the default; that is why U+00A0 is
  // not printable but the ASCII space is.
  if (c == U' ') return true;
  if (c > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO: return true;
    default: return false;
  }
}

void AppendQuoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      // Advanced before the switch because its cases continue the outer loop directly; without
      // this they would read the same byte forever.
      ++pos;
      switch (b) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\a': out += "\\a"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\v': out += "\\v"; continue;
        default: break;
      }
      if (b < 0x20 || b == 0x7F) {
        out += "\\x";
        AppendHex(out, b, 2);
      } else {
        out += static_cast<char>(b);
      }
      continue;
    }
    const Decoded d = DecodeAt(text, pos);
    if (d.Codepoint < 0) {
      out += "\\x";
      AppendHex(out, b, 2);
      // Steps over a single byte, so the rest of a broken sequence is examined afresh: ED A0 80
      // comes out as three \x escapes.
      pos += 1;
      continue;
    }
    const auto c = static_cast<char32_t>(d.Codepoint);
    if (IsPrintable(c)) {
      out.append(text.substr(pos, d.Length));
    } else if (c < 0x10000) {
      out += "\\u";
      AppendHex(out, c, 4);
    } else {
      // Four digits end at U+FFFF, so U+E0001 needs the eight-digit form \U000e0001.
      out += "\\U";
      AppendHex(out, c, 8);
    }
    pos += d.Length;
  }
  out += '"';
}

std::string Quote(std::string_view text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}

}  // namespace ovpolicy::unicode
