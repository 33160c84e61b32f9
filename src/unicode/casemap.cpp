/*
 * Changes case one code point at a time, with utf8proc supplying the mappings above ASCII. ToUpper
 * and ToLower pass a per-character function to one shared loop that decodes, maps and re-encodes,
 * so neighbouring characters never affect a result.
 */
#include "unicode/casemap.h"

#include <utf8proc.h>

#include <cstddef>

#include "unicode/utf8.h"

namespace ovpolicy::unicode {
namespace {

// utf8proc maps U+00DF to U+1E9E in upper and title case, which the Unicode data has no
// simple mapping for: ß has only the full mapping "SS".
constexpr char32_t kSharpS = 0x00DF;

using Mapping = char32_t (*)(char32_t);

std::string MapEach(std::string_view text, Mapping map) {
  std::string out;
  // A first guess at the size, as a mapping can change the encoded length: U+023A takes two bytes
  // and its lower case U+2C65 three.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(map(b)));
      ++i;
      continue;
    }
    const Decoded d = DecodeAt(text, i);
    if (d.Codepoint < 0) {
      // One byte is copied while the index moves by d.Length, so keeping every invalid byte
      // depends on that length being 1.
      out.push_back(text[i]);
    } else {
      AppendUtf8(out, map(static_cast<char32_t>(d.Codepoint)));
    }
    i += d.Length;
  }
  return out;
}

}  // namespace

char32_t SimpleUpper(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
  if (c == kSharpS || c > 0x10FFFF) return c;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
}

char32_t SimpleLower(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  if (c > 0x10FFFF) return c;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

char32_t SimpleTitle(char32_t c) {
  if (c < 0x80) return SimpleUpper(c);
  if (c == kSharpS || c > 0x10FFFF) return c;
  return static_cast<char32_t>(utf8proc_totitle(static_cast<utf8proc_int32_t>(c)));
}

std::string ToUpper(std::string_view text) { return MapEach(text, SimpleUpper); }

std::string ToLower(std::string_view text) { return MapEach(text, SimpleLower); }

}  // namespace ovpolicy::unicode
