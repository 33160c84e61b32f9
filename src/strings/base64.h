// Standard base64 (the alphabet A-Z a-z 0-9 + /) in the forms its users need: padded, as
// digests and archives print it; unpadded, as a plugin's handshake line carries a certificate;
// and padded or not with white space between characters, as a document wraps binary data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "errors/error.h"

// Thread-safety: pure functions.
namespace ovpolicy::strings {

/// `bytes` in standard base64 with "=" padding to a multiple of four characters.
std::string EncodeBase64(std::string_view bytes);
/// The same for raw bytes, as digests hold them.
std::string EncodeBase64(std::span<const std::uint8_t> bytes);

/// `bytes` in standard base64 without padding.
std::string EncodeRawBase64(std::string_view bytes);

/// Decodes unpadded standard base64. Any byte outside the alphabet ("=" and line ends
/// included), and a lone last character, fail with "invalid base64 data at offset N" (N: the
/// offset of that byte). Unused low bits of the last character are ignored.
errors::Result<std::string> DecodeRawBase64(std::string_view text);

/// Decodes standard base64 padded or not, white space (space, \t, \n, \r) between characters
/// ignored and "=" padding only at the end; none when `text` is not such text, when the
/// padding does not complete the last group, or when the unused low bits of the last character
/// are not zero.
std::optional<std::string> DecodeSpacedBase64(std::string_view text);

}  // namespace ovpolicy::strings
