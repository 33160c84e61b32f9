/*
 * Turns arbitrary bytes into printable one-line text and back. The two escaping functions walk the
 * input one decoded UTF-8 character at a time and write out what cannot be shown as it is.
 * Unescape reverses EscapeBytes and stops at the first bad sequence. EscapeTextLine is meant for
 * reading only: it leaves backslashes alone, so its output cannot be decoded without ambiguity.
 */
#include "casetest/escape.h"

#include "unicode/utf8.h"

namespace ovpolicy::casetest {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes the highest digit first and pads with zeros: 0xE9 with 4 digits uses shifts 12, 8, 4 and
// 0 and gives 00e9.
void AppendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits at `pos`; -1 when they are not all there.
std::int64_t ReadHex(std::string_view text, std::size_t pos, int digits) {
  // Checked before the loop, so that a short escape at the end of the text is never read past its
  // end.
  if (pos + static_cast<std::size_t>(digits) > text.size()) return -1;
  // Eight digits reach at most 0xFFFFFFFF, which fits in 64 signed bits and leaves -1 free to mark
  // failure.
  std::int64_t v = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = HexDigit(text[pos + static_cast<std::size_t>(i)]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

std::string EscapeBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const unsigned char b = static_cast<unsigned char>(bytes[pos]);
    if (b < 0x80) {
      ++pos;
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (b < 0x20 || b == 0x7F) {
            out += "\\u";
            AppendHex(out, b, 4);
          } else {
            out += static_cast<char>(b);
          }
      }
      continue;
    }
    const unicode::Decoded d = unicode::DecodeAt(bytes, pos);
    if (d.Codepoint < 0) {
      out += "\\x";
      AppendHex(out, b, 2);
      // Skips one byte only, so the bytes after it get their own attempt at decoding.
      pos += 1;
      continue;
    }
    const auto c = static_cast<std::uint32_t>(d.Codepoint);
    if (c <= 0xFFFF) {
      out += "\\u";
      AppendHex(out, c, 4);
    } else {
      out += "\\U";
      AppendHex(out, c, 8);
    }
    pos += d.Length;
  }
  return out;
}

std::string QuoteBytes(std::string_view bytes) {
  std::string out(1, '"');
  out += EscapeBytes(bytes);
  out += '"';
  return out;
}

std::string EscapeTextLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    const unicode::Decoded d = unicode::DecodeAt(text, pos);
    const bool control = d.Codepoint >= 0 && (d.Codepoint < 0x20 || d.Codepoint == 0x7F ||
                                              (d.Codepoint >= 0x80 && d.Codepoint < 0xA0));
    if (d.Codepoint < 0 || (control && b != '\t')) {
      // C1 controls are two bytes; each byte is written on its own.
      for (std::size_t i = 0; i < d.Length; ++i) {
        out += "\\x";
        AppendHex(out, static_cast<unsigned char>(text[pos + i]), 2);
      }
    } else {
      out.append(text.substr(pos, d.Length));
    }
    pos += d.Length;
  }
  return out;
}

// On an error, Bytes still holds what was decoded before the bad escape, so callers must look at
// Error first.
UnescapeResult Unescape(std::string_view text) {
  UnescapeResult res;
  std::string& out = res.Bytes;
  for (std::size_t pos = 0; pos < text.size();) {
    const char c = text[pos];
    if (c != '\\') {
      out += c;
      ++pos;
      continue;
    }
    if (pos + 1 >= text.size()) {
      res.Error = "backslash at the end of the text";
      return res;
    }
    const char e = text[pos + 1];
    switch (e) {
      case '"':
        out += '"';
        pos += 2;
        continue;
      case '\\':
        out += '\\';
        pos += 2;
        continue;
      case 'n':
        out += '\n';
        pos += 2;
        continue;
      case 'r':
        out += '\r';
        pos += 2;
        continue;
      case 't':
        out += '\t';
        pos += 2;
        continue;
      // Appends one raw byte, so the result need not be valid UTF-8.
      case 'x': {
        const std::int64_t v = ReadHex(text, pos + 2, 2);
        if (v < 0) {
          res.Error = "\\x needs two hex digits";
          return res;
        }
        out += static_cast<char>(v);
        pos += 4;
        continue;
      }
      case 'u':
      case 'U': {
        const int digits = e == 'u' ? 4 : 8;
        const std::int64_t v = ReadHex(text, pos + 2, digits);
        if (v < 0) {
          res.Error = std::string("\\") + e + " needs " + std::to_string(digits) + " hex digits";
          return res;
        }
        // Eight digits can exceed the last code point, and surrogates have no UTF-8 form, so both
        // are refused before AppendUtf8.
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
          res.Error = std::string("\\") + e + " names no Unicode scalar value";
          return res;
        }
        unicode::AppendUtf8(out, static_cast<char32_t>(v));
        pos += 2 + static_cast<std::size_t>(digits);
        continue;
      }
      default: res.Error = std::string("unknown escape \\") + e; return res;
    }
  }
  return res;
}

}  // namespace ovpolicy::casetest
