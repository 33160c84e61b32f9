// Standard base64 (the alphabet A-Z a-z 0-9 + /) without padding: the form of the plugin's
// certificate in its handshake line.
#pragma once

#include <string>
#include <string_view>

#include "errors/error.h"

// Thread-safety: pure functions.
namespace ovpolicy::plugrine {

/// Decodes unpadded standard base64. Any byte outside the alphabet ("=" and line ends
/// included), and a lone last character, fail with "invalid base64 data at offset N" (N: the
/// offset of that byte). Unused low bits of the last character are ignored.
errors::Result<std::string> DecodeRawBase64(std::string_view text);

/// Encodes `bytes` as unpadded standard base64.
std::string EncodeRawBase64(std::string_view bytes);

}  // namespace ovpolicy::plugrine
