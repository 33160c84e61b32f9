#pragma once

#include <string>
#include <string_view>

namespace ovpolicy::value {

/// False when every byte is below 0xCC, so NFC cannot change `text` (a word-at-a-time scan).
bool MayNeedNfcFast(std::string_view text);

/// `text` in NFC (invalid bytes pass through); skips the work for text below U+0300.
std::string NormalizeText(std::string_view text);

/// Go-style double-quoted form of `text` (the `%q` of the library's error texts).
std::string Quote(std::string_view text);

/// The part of `text` that later appended text cannot change: cut at the first invalid byte,
/// NFC-normalise, drop the last grapheme cluster.
std::string SafeStringPrefix(std::string_view text);

}  // namespace ovpolicy::value
