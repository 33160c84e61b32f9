// Unicode NFC normalisation that leaves invalid UTF-8 in place.
#pragma once

#include <string>
#include <string_view>

namespace ovpolicy::unicode {

/// Reports whether NFC could change `text`: false when every byte is below 0xCC.
bool MayNeedNfc(std::string_view text);

/// Copies `text` to `out` (text.size() bytes) and reports whether every byte was ASCII, in one
/// pass over the bytes.
bool CopyIsAscii(char* out, std::string_view text);

/// Returns the NFC form of `text`; bytes that do not form a character are copied through and
/// separate the runs that are normalised.
std::string Nfc(std::string_view text);

}  // namespace ovpolicy::unicode
