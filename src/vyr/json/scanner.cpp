#include "vyr/json/scanner.h"

#include <utility>

#include "unicode/grapheme.h"
#include "vyr/json/plain_bytes.h"

namespace ovpolicy::vyr::json {
namespace {

bool ByteCanStartNumber(unsigned char b) {
  return b == '+' || b == '-' || b == '.' || (b >= '0' && b <= '9');
}

bool ByteIsNumberChar(unsigned char b) { return ByteCanStartNumber(b) || b == 'e' || b == 'E'; }

bool IsAlphabetical(unsigned char b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

bool ByteCanStartKeyword(unsigned char b) { return IsAlphabetical(b); }

bool ByteIsKeywordChar(unsigned char b) { return IsAlphabetical(b) || b == '_'; }

// Advances over space, tab, line feed and carriage return; returns the index of the next byte.
// The position is counted in locals (kept in registers), as runs of indentation are long.
std::size_t SkipWhitespace(std::string_view src, std::size_t i, vyr::Pos& pos) {
  const std::size_t from = i;
  std::int32_t line = pos.Line;
  std::int32_t column = pos.Column;
  for (; i < src.size(); ++i) {
    const char c = src[i];
    if (c == ' ') {
      column += 1;
    } else if (c == '\n') {
      line += 1;
      column = 1;
    } else if (c == '\t') {
      column += 2;
    } else if (c != '\r') {
      break;
    }
  }
  pos.Line = line;
  pos.Column = column;
  pos.Byte += static_cast<std::int32_t>(i - from);
  return i;
}

}  // namespace

std::size_t ScanString(std::string_view src, std::size_t at, vyr::Pos& pos) {
  std::size_t i = at + 1;  // the opening quote
  pos.Column += 1;
  pos.Byte += 1;
  bool escaping = false;
  while (i < src.size()) {
    const auto b = static_cast<unsigned char>(src[i]);
    if (b == '\\') {
      pos.Column += 1;
      pos.Byte += 1;
      ++i;
      escaping = !escaping;
      continue;
    }
    if (b == '"') {
      pos.Column += 1;
      pos.Byte += 1;
      ++i;
      if (!escaping) break;
      escaping = false;
      continue;
    }
    if (b < 0x20) break;
    // A run of plain text up to the next quote, backslash or control byte: each grapheme cluster
    // in it is one column. Clusters are found within the run, so a character that joins with
    // what follows (a prepended mark) never swallows the closing quote. Printable ASCII is a
    // cluster per byte, but for the last one before a non-ASCII byte (which may extend it).
    std::size_t j = i;
    while (j < src.size() && kPlainAscii[static_cast<unsigned char>(src[j])]) ++j;
    if (j == src.size() || !(static_cast<unsigned char>(src[j]) & 0x80)) {
      pos.Column += static_cast<std::int64_t>(j - i);
      pos.Byte += static_cast<std::int64_t>(j - i);
      i = j;
      escaping = false;
      continue;
    }
    if (j > i + 1) {
      pos.Column += static_cast<std::int64_t>(j - 1 - i);
      pos.Byte += static_cast<std::int64_t>(j - 1 - i);
      i = j - 1;
    }
    while (j < src.size()) {
      const auto c = static_cast<unsigned char>(src[j]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++j;
    }
    const std::string_view run = src.substr(0, j);
    while (i < j) {
      const std::size_t next = unicode::NextGraphemeEnd(run, i);
      pos.Column += 1;
      pos.Byte += static_cast<std::int64_t>(next - i);
      i = next;
    }
    escaping = false;
  }
  return i - at;
}

namespace {

// The token at `i` (after the whitespace there), moving `i` and `pos` past it; TokenEOF at the
// end or once `stopped` is set, which a byte that starts no token sets. Inlined into both the
// list scan and the one-token scanner, so each keeps its cursor in registers.
[[gnu::always_inline]] inline Token NextToken(std::string_view src, std::size_t& i, vyr::Pos& pos,
                                              bool& stopped) {
  if (!stopped) i = SkipWhitespace(src, i, pos);
  if (stopped || i >= src.size()) return Token{TokenEOF, std::string_view(), pos, pos};
  const std::size_t at = i;
  const vyr::Pos begin = pos;
  // Every byte of a token outside strings counts one column and one byte.
  auto flat = [&](TokenType type, std::size_t len) {
    pos.Column += static_cast<std::int32_t>(len);
    pos.Byte += static_cast<std::int32_t>(len);
    i += len;
    return Token{type, src.substr(at, len), begin, pos};
  };
  const auto b = static_cast<unsigned char>(src[at]);
  switch (b) {
    case '{': return flat(TokenBraceO, 1);
    case '}': return flat(TokenBraceC, 1);
    case '[': return flat(TokenBrackO, 1);
    case ']': return flat(TokenBrackC, 1);
    case ',': return flat(TokenComma, 1);
    case ':': return flat(TokenColon, 1);
    case '=': return flat(TokenEquals, 1);
    case '"': {
      const std::size_t len = ScanString(src, at, pos);
      i += len;
      return Token{TokenString, src.substr(at, len), begin, pos};
    }
    default: break;
  }
  if (ByteCanStartNumber(b)) {
    std::size_t j = at + 1;
    while (j < src.size() && ByteIsNumberChar(static_cast<unsigned char>(src[j]))) ++j;
    return flat(TokenNumber, j - at);
  }
  if (ByteCanStartKeyword(b)) {
    std::size_t j = at + 1;
    while (j < src.size() && ByteIsKeywordChar(static_cast<unsigned char>(src[j]))) ++j;
    return flat(TokenKeyword, j - at);
  }
  // Nothing after a byte that starts no token is scanned.
  stopped = true;
  return flat(TokenInvalid, 1);
}

}  // namespace

Token Scanner::Next() {
  std::size_t i = i_;
  vyr::Pos pos = pos_;
  bool stopped = stopped_;
  Token tok = NextToken(src_, i, pos, stopped);
  i_ = i;
  pos_ = pos;
  stopped_ = stopped;
  return tok;
}

TokenList Scan(std::string_view src, std::string filename, vyr::Pos start) {
  TokenList out;
  out.Filename = std::move(filename);
  // A first guess at the count (tokens with their separators average several bytes).
  out.Tokens.reserve(src.size() / 6 + 2);
  std::size_t i = 0;
  vyr::Pos pos = start;
  bool stopped = false;
  for (;;) {
    out.Tokens.push_back(NextToken(src, i, pos, stopped));
    if (out.Tokens.back().Type == TokenEOF) return out;
  }
}

}  // namespace ovpolicy::vyr::json
