/*
 * Writes text into a log line, first scanning it with NeedsEscaping and copying it whole when
 * nothing has to change. Otherwise AppendEscaped decodes one character at a time and picks its
 * form: as it is, a short escape, or hexadecimal through AppendHex.
 */
#include <cstdint>

#include "unicode/quote.h"
#include "unicode/utf8.h"
#include "vyrlog/format.h"

namespace ovpolicy::vyrlog::internal {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char32_t kReplacement = 0xFFFD;

// Writes the highest digit first, so 0x1B with two digits gives "1b".
void AppendHex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

bool NeedsEscaping(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // A quote counts here whatever `quoteEscape` says; without that flag the slow path writes
      // the quote unchanged.
      if (b < 0x20 || b == 0x7F || b == '"') return true;
      ++i;
      continue;
    }
    const unicode::Decoded d = unicode::DecodeAt(text, i);
    // An invalid byte reads as U+FFFD, which is printable.
    if (d.Codepoint >= 0 && !unicode::IsPrintable(static_cast<char32_t>(d.Codepoint))) return true;
    i += d.Length;
  }
  return false;
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text, bool quoteEscape) {
  if (!NeedsEscaping(text)) {
    out += text;
    return;
  }
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::DecodeAt(text, i);
    const char32_t c = d.Codepoint < 0 ? kReplacement : static_cast<char32_t>(d.Codepoint);
    const std::string_view raw = text.substr(i, d.Length);
    i += d.Length;
    if (c == U'"') {
      out += quoteEscape ? "\\\"" : "\"";
      continue;
    }
    if (c < 0x80 ? (c >= 0x20 && c < 0x7F) : unicode::IsPrintable(c)) {
      if (d.Codepoint < 0) {
        unicode::AppendUtf8(out, kReplacement);
      } else {
        out += raw;
      }
      continue;
    }
    if (c >= 7 && c <= 13) {
      out += '\\';
      // The letters stand in code order from 7, so a newline (10) takes index 3, "n".
      out += "abtnvfr"[c - 7];
    } else if (c < 0x20) {
      out += "\\x";
      AppendHex(out, c, 2);
    } else if (c <= 0xFFFF) {
      // DEL (0x7F) also lands here, as four digits: 007f.
      out += "\\u";
      AppendHex(out, c, 4);
    } else {
      out += "\\U";
      AppendHex(out, c, 8);
    }
  }
}

}  // namespace ovpolicy::vyrlog::internal
