/*
 * Decodes base64 with a table built at compile time, which gives each byte its six-bit value or
 * one of two markers, and collects the bits in an accumulator that gives out a byte once eight are
 * there.
 */
#include "stdlib/yaml/binary.h"

#include <array>
#include <cstdint>

namespace ovpolicy::stdlib::yaml {
namespace {

constexpr std::uint8_t kBad = 0xff;
constexpr std::uint8_t kSpace = 0xfe;

constexpr std::array<std::uint8_t, 256> MakeTable() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  for (char c : {' ', '\t', '\n', '\r'}) t[static_cast<unsigned char>(c)] = kSpace;
  return t;
}

constexpr std::array<std::uint8_t, 256> kTable = MakeTable();

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t chars = 0;    // alphabet characters read
  std::size_t padding = 0;  // "=" read so far
  for (char c : text) {
    const std::uint8_t v = kTable[static_cast<unsigned char>(c)];
    if (v == kSpace) continue;
    // Tested before `kBad`, because "=" is not in the alphabet and the table marks it bad.
    if (c == '=') {
      ++padding;
      continue;
    }
    if (v == kBad || padding > 0) return std::nullopt;  // nothing but padding after padding
    ++chars;
    acc = (acc << 6) | v;
    bits += 6;
    // At most six bits wait from before, so one character completes at most one byte.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  const std::size_t tail = chars % 4;
  if (tail == 1) return std::nullopt;  // six bits make no byte
  // Padding must fill the last group of four: "QQ==" has tail 2 and padding 2, while "QQ=" is
  // refused.
  if (padding > 0 && (tail == 0 || tail + padding != 4)) return std::nullopt;
  // The bits left over must be zero, as every encoder writes them.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace ovpolicy::stdlib::yaml
