// Text helpers of the value library: NFC and safe string prefixes.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <string>
#include <string_view>

#include "unicode/nfc.h"

namespace ovpolicy::value {

/// False when every byte is below 0xCC, so NFC cannot change `text`. Short ASCII text, what
/// names and keys mostly are, is settled here without a call.
inline bool MayNeedNfcFast(std::string_view text) {
  if (text.size() > 32) return unicode::MayNeedNfc(text);
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return unicode::MayNeedNfc(text);
  }
  return false;
}

/// `text` in NFC (invalid bytes pass through); skips the work for text below U+0300.
inline std::string NormalizeText(std::string_view text) { return unicode::Nfc(text); }

/// The part of `text` that later appended text cannot change: cut at the first invalid byte,
/// NFC-normalise, drop the last grapheme cluster.
std::string SafeStringPrefix(std::string_view text);

}  // namespace ovpolicy::value
