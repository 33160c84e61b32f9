#include "meta/streams/wrap.h"

#include <algorithm>
#include <array>

#include "unicode/charclass.h"
#include "unicode/utf8.h"

namespace ovpolicy::meta::streams {
namespace {

// ASCII white space other than the line end, which has its own rule.
constexpr std::array<bool, 128> kAsciiSpace = [] {
  std::array<bool, 128> t{};
  for (char c : {' ', '\t', '\v', '\f', '\r'}) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

// ASCII bytes that belong to a word: neither white space nor the line end.
constexpr std::array<bool, 256> kAsciiWord = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x80; ++c) t[c] = !kAsciiSpace[c] && c != '\n';
  return t;
}();

}  // namespace

std::string WrapString(std::string_view text, std::size_t limit) {
  // A single line within the limit breaks nowhere and keeps all its white space.
  if (text.size() <= limit && text.find('\n') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / (limit > 0 ? limit : 1) + 1);
  const char* const s = text.data();
  const std::size_t n = text.size();
  std::size_t line = 0;                  // bytes on the current output line
  std::size_t space = 0, space_len = 0;  // the pending run of white space, [space, space+len)
  std::size_t word = 0, word_len = 0;    // the pending word, [word, word+len)
  auto flush = [&] {
    out.append(s + space, space_len);
    out.append(s + word, word_len);
    line += space_len + word_len;
    space_len = word_len = 0;
  };

  std::size_t i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    bool is_space;
    if (b < 0x80) {
      if (b == '\n') {
        if (word_len == 0) {
          if (line + space_len <= limit) out.append(s + space, space_len);
        } else {
          out.append(s + space, space_len);
          out.append(s + word, word_len);
        }
        out += '\n';
        line = space_len = word_len = 0;
        ++i;
        continue;
      }
      is_space = kAsciiSpace[b];
    } else {
      const auto d = unicode::DecodeAt(text, i);
      len = d.Length;
      is_space = d.Codepoint >= 0 && unicode::IsWhiteSpace(static_cast<char32_t>(d.Codepoint));
    }
    if (is_space) {
      if (space_len == 0 || word_len > 0) {
        flush();
        space = i;
      }
      space_len += len;
    } else {
      if (word_len == 0) word = i;
      // Take the whole run of plain ASCII word bytes at once: within it the length only grows,
      // so the line breaks at most once, at the first byte that takes it past the limit.
      std::size_t end = i + len;
      if (b < 0x80) {
        while (end < n && kAsciiWord[static_cast<unsigned char>(s[end])]) ++end;
      }
      const std::size_t first = word_len + len;  // the word's length after its next character
      word_len += end - i;
      const std::size_t used = line + space_len;
      const std::size_t past = used > limit ? first : std::max(first, limit - used + 1);
      if (past <= word_len && past < limit) {
        out += '\n';
        line = 0;
        space_len = 0;
      }
      i = end;
      continue;
    }
    i += len;
  }
  if (word_len == 0) {
    if (line + space_len <= limit) out.append(s + space, space_len);
  } else {
    out.append(s + space, space_len);
    out.append(s + word, word_len);
  }
  return out;
}

}  // namespace ovpolicy::meta::streams
