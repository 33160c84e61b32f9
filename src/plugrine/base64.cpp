/*
 * Converts between bytes and base64 text by shifting input into an accumulator and taking groups
 * out from its top, 6 bits in and 8 out for decoding, the reverse for encoding.
 */
#include "plugrine/base64.h"

#include <array>
#include <cstdint>

namespace ovpolicy::plugrine {

namespace {

// Outside the range 0 to 63 of real values, so it cannot be mistaken for one.
constexpr std::uint8_t kBad = 0xff;
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::uint8_t, 256> MakeTable() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return t;
}

constexpr std::array<std::uint8_t, 256> kTable = MakeTable();

errors::Error BadAt(std::size_t offset) {
  return errors::Error("invalid base64 data at offset " + std::to_string(offset));
}

}  // namespace

errors::Result<std::string> DecodeRawBase64(std::string_view text) {
  std::string out;
  // Enough for a partial last group too: 7 characters reserve 5 bytes and decode to 5.
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t v = kTable[static_cast<unsigned char>(text[i])];
    if (v == kBad) return BadAt(i);
    // Bits already used are shifted out of the top in time; the mask below hides those still
    // there. "Zg" is 25 and 32, so acc is 1632, and 1632 >> 4 is 102, "f".
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // One character of a group carries only 6 bits: not a byte.
  if (text.size() % 4 == 1) return BadAt(text.size() - 1);
  return out;
}

std::string EncodeRawBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : bytes) {
    acc = (acc << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 63]);
    }
  }
  // Pads the leftover bits with zeros on the right: "f" leaves 2 bits, 10, which become 100000, or
  // 32, "g".
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
  return out;
}

}  // namespace ovpolicy::plugrine
