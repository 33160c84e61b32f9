#include "value/text.h"

#include <cstdint>
#include <cstring>

#include "unicode/grapheme.h"
#include "unicode/nfc.h"
#include "unicode/utf8.h"

namespace ovpolicy::value {

bool MayNeedNfcFast(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, p + i, sizeof w);
    if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) == 0) continue;
    for (std::size_t j = 0; j < 32; ++j) {
      if (static_cast<unsigned char>(p[i + j]) >= 0xCC) return true;
    }
  }
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) >= 0xCC) return true;
  }
  return false;
}

std::string NormalizeText(std::string_view text) {
  if (!MayNeedNfcFast(text)) return std::string(text);
  return unicode::Nfc(text);
}

namespace {

bool IsPrintable(std::int32_t c) {
  if (c < 0x20 || c == 0x7f) return false;
  if (c >= 0x80 && c < 0xa0) return false;
  if (c == 0xad || c == 0x2028 || c == 0x2029 || c == 0xfeff) return false;
  if (c >= 0x200b && c <= 0x200f) return false;
  if (c >= 0xe000 && c <= 0xf8ff) return false;
  return true;
}

void AppendHex(std::string& out, const char* prefix, std::uint32_t v, int digits) {
  static const char kHex[] = "0123456789abcdef";
  out += prefix;
  for (int i = digits - 1; i >= 0; --i) out += kHex[(v >> (4 * i)) & 0xf];
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    unicode::Decoded d = unicode::DecodeAt(text, pos);
    if (d.codepoint < 0) {
      AppendHex(out, "\\x", static_cast<unsigned char>(text[pos]), 2);
      pos += 1;
      continue;
    }
    std::int32_t c = d.codepoint;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (IsPrintable(c)) {
          out.append(text.substr(pos, d.length));
        } else if (c < 0x80) {
          AppendHex(out, "\\x", static_cast<std::uint32_t>(c), 2);
        } else if (c < 0x10000) {
          AppendHex(out, "\\u", static_cast<std::uint32_t>(c), 4);
        } else {
          AppendHex(out, "\\U", static_cast<std::uint32_t>(c), 8);
        }
    }
    pos += d.length;
  }
  out += '"';
  return out;
}

std::string SafeStringPrefix(std::string_view text) {
  std::string valid = NormalizeText(text.substr(0, unicode::ValidPrefixLength(text)));
  if (valid.empty()) return valid;
  std::vector<std::size_t> bounds = unicode::GraphemeBoundaries(valid);
  // The boundaries include 0 and the end; keep everything before the last cluster.
  std::size_t keep = 0;
  for (std::size_t b : bounds) {
    if (b < valid.size()) keep = b;
  }
  valid.resize(keep);
  return valid;
}

}  // namespace ovpolicy::value
