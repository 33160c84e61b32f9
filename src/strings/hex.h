// Bytes as lower-case hexadecimal digits, and back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Thread-safety: pure functions.
namespace ovpolicy::strings {

/// Two lower-case hexadecimal digits for each byte of `bytes`.
std::string HexEncode(std::string_view bytes);
/// The same for raw bytes, as digests hold them.
std::string HexEncode(std::span<const std::uint8_t> bytes);

/// The bytes that `hex` spells, two digits a byte (either case); none when its length is odd or
/// it holds anything but digits.
std::optional<std::string> HexDecode(std::string_view hex);

}  // namespace ovpolicy::strings
