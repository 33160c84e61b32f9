#include "unicode/grapheme.h"

#include <utf8proc.h>

#include "unicode/utf8.h"

namespace ovpolicy::unicode {

std::size_t NextGraphemeEnd(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  const auto ascii = [&](std::size_t i) { return static_cast<unsigned char>(text[i]) < 0x80; };
  // ASCII fast path: an ASCII character followed by another ASCII character (or the end) is a
  // cluster of its own, except CR LF, which is one cluster.
  if (ascii(pos)) {
    if (pos + 1 >= text.size()) return pos + 1;
    if (text[pos] == '\r' && text[pos + 1] == '\n') return pos + 2;
    if (ascii(pos + 1)) return pos + 1;
  }
  Decoded first = DecodeAt(text, pos);
  if (first.Codepoint < 0) return pos + 1;
  utf8proc_int32_t state = 0;
  utf8proc_int32_t prev = first.Codepoint;
  std::size_t end = pos + first.Length;
  while (end < text.size()) {
    const Decoded next = DecodeAt(text, end);
    if (next.Codepoint < 0) break;
    if (utf8proc_grapheme_break_stateful(prev, next.Codepoint, &state)) break;
    prev = next.Codepoint;
    end += next.Length;
  }
  return end;
}

std::vector<std::size_t> GraphemeBoundaries(std::string_view text) {
  std::vector<std::size_t> out;
  for (std::size_t pos = 0; pos < text.size(); pos = NextGraphemeEnd(text, pos)) {
    out.push_back(pos);
  }
  out.push_back(text.size());
  return out;
}

std::size_t GraphemeCount(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); pos = NextGraphemeEnd(text, pos)) ++n;
  return n;
}

}  // namespace ovpolicy::unicode
