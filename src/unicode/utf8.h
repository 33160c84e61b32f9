// Strict UTF-8 decoding: the one place that decides which bytes form a character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ovpolicy::unicode {

/// One decoded step: a code point, or -1 for a byte that does not form a character.
struct Decoded {
  std::int32_t codepoint;  // -1 when the byte at the position is not part of a character
  std::size_t length;      // bytes consumed: 1 to 4, always 1 for an invalid byte
};

/// Decodes the character at `pos` (pos < text.size()); rejects overlongs, surrogates and
/// code points above U+10FFFF, consuming one byte for each byte that is not a character.
Decoded DecodeAt(std::string_view text, std::size_t pos);

/// Reports whether every byte of `text` belongs to a well-formed UTF-8 character.
bool IsValidUtf8(std::string_view text);

/// Returns the length of the longest prefix of `text` that is well-formed UTF-8.
std::size_t ValidPrefixLength(std::string_view text);

/// Appends the UTF-8 encoding of a valid code point to `out`.
void AppendUtf8(std::string& out, char32_t codepoint);

}  // namespace ovpolicy::unicode
