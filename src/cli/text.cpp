/*
 * Trims white space by decoding one code point at a time, so a multi-byte space is removed whole.
 * A byte that does not decode counts as text and stops the trimming.
 */
#include "cli/text.h"

#include "unicode/charclass.h"
#include "unicode/utf8.h"

namespace ovpolicy::cli {

namespace {

std::size_t SpaceLength(std::string_view text, std::size_t pos) {
  const unicode::Decoded d = unicode::DecodeAt(text, pos);
  if (d.codepoint < 0 || !unicode::IsWhiteSpace(static_cast<char32_t>(d.codepoint))) return 0;
  return d.length;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t n = SpaceLength(text, start);
    if (n == 0) break;
    start += n;
  }
  // `end` follows the last non-space character: " a b " gives start 1 and end 4.
  std::size_t end = start;
  for (std::size_t i = start; i < text.size();) {
    const std::size_t n = SpaceLength(text, i);
    if (n == 0) {
      i += unicode::DecodeAt(text, i).length;
      end = i;
    } else {
      i += n;
    }
  }
  return text.substr(start, end - start);
}

}  // namespace ovpolicy::cli
