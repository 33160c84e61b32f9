// Strict UTF-8 decoding: the one place that decides which bytes form a character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ovpolicy::unicode {

/// One decoded step: a code point, or -1 for a byte that does not form a character.
struct Decoded {
  std::int32_t Codepoint;  // -1 when the byte at the position is not part of a character
  std::size_t Length;      // bytes consumed: 1 to 4, always 1 for an invalid byte
};

/// Decodes the character at `pos` (pos < text.size()); rejects overlongs, surrogates and
/// code points above U+10FFFF, consuming one byte for each byte that is not a character.
Decoded DecodeAt(std::string_view text, std::size_t pos);

/// Reports whether every byte of `text` belongs to a well-formed UTF-8 character.
bool IsValidUtf8(std::string_view text);

/// Returns the length of the longest prefix of `text` that is well-formed UTF-8.
std::size_t ValidPrefixLength(std::string_view text);

/// Returns the length of the character at `pos` by its byte structure alone (a lead byte and
/// the continuation bytes it announces; overlongs and surrogates pass), or 0 for a byte that
/// begins none. The scanner's notion of a character.
inline std::size_t StructuralCharLength(std::string_view text, std::size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return 1;
  std::size_t need;
  if (b >= 0xC0 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
  } else if (b >= 0xF0 && b <= 0xF7) {
    need = 3;
  } else {
    return 0;
  }
  if (pos + need >= text.size()) return 0;
  for (std::size_t k = 1; k <= need; ++k) {
    if ((static_cast<unsigned char>(text[pos + k]) & 0xC0) != 0x80) return 0;
  }
  return need + 1;
}

/// Appends the UTF-8 encoding of a valid code point to `out`.
void AppendUtf8(std::string& out, char32_t codepoint);

}  // namespace ovpolicy::unicode
