// The bytes of string text that stand for themselves.
#pragma once

// Thread-safety: a constant; safe to share.

#include <array>

namespace ovpolicy::vyr::json {

/// Printable ASCII and DEL, but the quote and the backslash: inside a string each is one
/// character of its own text, needing neither decoding nor a grapheme check of its own.
inline constexpr std::array<bool, 256> kPlainAscii = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

}  // namespace ovpolicy::vyr::json
