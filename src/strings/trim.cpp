#include "strings/trim.h"

#include "unicode/charclass.h"
#include "unicode/utf8.h"

namespace ovpolicy::strings {
namespace {

constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// The length of the white-space character at `pos`, or 0 when there is none there.
std::size_t SpaceLength(std::string_view text, std::size_t pos) {
  const unicode::Decoded d = unicode::DecodeAt(text, pos);
  if (d.Codepoint < 0 || !unicode::IsWhiteSpace(static_cast<char32_t>(d.Codepoint))) return 0;
  return d.Length;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kAsciiSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kAsciiSpace) - first + 1);
}

std::string_view TrimUnicodeSpace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t n = SpaceLength(text, start);
    if (n == 0) break;
    start += n;
  }
  std::size_t end = start;  // the end of the last character that is not white space
  for (std::size_t i = start; i < text.size();) {
    const std::size_t n = SpaceLength(text, i);
    if (n == 0) {
      i += unicode::DecodeAt(text, i).Length;
      end = i;
    } else {
      i += n;
    }
  }
  return text.substr(start, end - start);
}

}  // namespace ovpolicy::strings
