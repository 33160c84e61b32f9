/*
 * Converts between bytes and base64 through a bit accumulator: input is shifted into `acc`, `bits`
 * counts what has not been output yet, and a unit is taken from the top of those bits as soon as
 * it is complete. The encoders share one routine. The two decoders look characters up in tables
 * built at compile time and differ in how they treat white space, padding and leftover bits.
 */
#include "strings/base64.h"

#include <array>

namespace ovpolicy::strings {
namespace {

// Both markers lie above 63, the largest value of an alphabet character, so they cannot be
// mistaken for one.
constexpr std::uint8_t kBad = 0xff;
constexpr std::uint8_t kSpace = 0xfe;
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each byte in the alphabet; kBad for the others, kSpace for the white space
// when `spaces`.
constexpr std::array<std::uint8_t, 256> MakeTable(bool spaces) {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  if (spaces) {
    for (char c : {' ', '\t', '\n', '\r'}) t[static_cast<unsigned char>(c)] = kSpace;
  }
  return t;
}

constexpr std::array<std::uint8_t, 256> kRawTable = MakeTable(false);
constexpr std::array<std::uint8_t, 256> kSpacedTable = MakeTable(true);

std::string Encode(std::string_view bytes, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : bytes) {
    // Bits already output stay in `acc` and drift off the top; this is harmless, as only the low
    // `bits` bits, at most 12 here, are used.
    acc = (acc << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 63]);
    }
  }
  // The last one or two bytes leave 2 or 4 bits, filled up with zeros on the right. "f" (0x66)
  // gives 25, 'Z', and leaves binary 10, which becomes 100000 = 32, 'g'.
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
  if (pad) {
    while (out.size() % 4 != 0) out.push_back('=');
  }
  return out;
}

errors::Error BadAt(std::size_t offset) {
  return errors::Error("invalid base64 data at offset " + std::to_string(offset));
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) { return Encode(bytes, true); }

std::string EncodeBase64(std::span<const std::uint8_t> bytes) {
  return Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), true);
}

std::string EncodeRawBase64(std::string_view bytes) { return Encode(bytes, false); }

errors::Result<std::string> DecodeRawBase64(std::string_view text) {
  std::string out;
  // The extra 2 covers an incomplete last group, which holds at most two bytes: 7 characters
  // reserve 3 + 2 = 5.
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t v = kRawTable[static_cast<unsigned char>(text[i])];
    if (v == kBad) return BadAt(i);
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

std::optional<std::string> DecodeSpacedBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t chars = 0;    // alphabet characters read
  std::size_t padding = 0;  // "=" read so far
  for (char c : text) {
    const std::uint8_t v = kSpacedTable[static_cast<unsigned char>(c)];
    if (v == kSpace) continue;
    // "=" is marked kBad in the table, so it must be handled before the kBad test below.
    if (c == '=') {
      ++padding;
      continue;
    }
    if (v == kBad || padding > 0) return std::nullopt;  // nothing but padding after padding
    ++chars;
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  const std::size_t tail = chars % 4;
  if (tail == 1) return std::nullopt;  // six bits make no byte
  // Padding must fill the last group exactly: "aA==" has tail 2 and two "=". The tail == 0 test is
  // needed for "====", where 0 + 4 would pass the sum.
  if (padding > 0 && (tail == 0 || tail + padding != 4)) return std::nullopt;
  // The bits left over must be zero, as every encoder writes them.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace ovpolicy::strings
