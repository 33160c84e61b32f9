#include "vyr1/scanner/scanner.h"

#include <cstdio>

#include "unicode/utf8.h"
#include "vyr1/token/charclass.h"

namespace ovpolicy::vyr1::scanner {
namespace {

constexpr char32_t kEOF = 0;  // the end marker; a NUL byte reads as it too
constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kReserved = 0xE123;

using token::DigitVal;
using token::IsDecimal;
using token::IsDigit;
using token::IsHexadecimal;
using token::IsLetter;
using token::IsWhitespace;

// Whether a heredoc body line closes it: blanks, the identifier, then carriage returns only.
bool closesHeredoc(std::string_view line, std::string_view identifier) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\v' ||
                             line[i] == '\f' || line[i] == '\r')) {
    ++i;
  }
  if (line.substr(i, identifier.size()) != identifier) return false;
  for (i += identifier.size(); i < line.size(); ++i) {
    if (line[i] != '\r') return false;
  }
  return true;
}

}  // namespace

Scanner::Scanner(std::string_view input) : src(input) {}

// The common case inline: a printable ASCII character, which needs no checks.
inline char32_t Scanner::next() {
  const auto offset = static_cast<std::size_t>(srcPos.Offset);
  if (offset < src.size()) {
    const auto b = static_cast<unsigned char>(src[offset]);
    if (b >= 0x20 && b < 0x7F) {
      ++srcPos.Column;
      ++srcPos.Offset;
      lastCharLen = 1;
      return b;
    }
  }
  return nextSlow();
}

char32_t Scanner::nextSlow() {
  const auto offset = static_cast<std::size_t>(srcPos.Offset);
  if (offset >= src.size()) {
    ++srcPos.Column;
    lastCharLen = 0;
    return kEOF;
  }
  char32_t ch;
  int size = 1;
  bool malformed = false;
  const auto b = static_cast<unsigned char>(src[offset]);
  if (b < 0x80) {
    ch = b;
  } else {
    const unicode::Decoded d = unicode::DecodeAt(src, offset);
    size = static_cast<int>(d.length);
    malformed = d.codepoint < 0;
    ch = malformed ? kReplacement : static_cast<char32_t>(d.codepoint);
  }
  ++srcPos.Column;
  srcPos.Offset += size;
  lastCharLen = size;
  if (malformed) {
    err("illegal UTF-8 encoding");
    return ch;
  }
  if (ch == '\n') {
    ++srcPos.Line;
    lastLineLen = srcPos.Column;
    srcPos.Column = 0;
  } else if (ch == 0) {
    err("unexpected null character (0x00)");
    return kEOF;
  } else if (ch == kReserved) {
    err("unicode code point U+E123 reserved for internal use");
    return kReplacement;
  }
  return ch;
}

char32_t Scanner::peek() const {
  const auto offset = static_cast<std::size_t>(srcPos.Offset);
  if (offset >= src.size()) return kEOF;
  const auto b = static_cast<unsigned char>(src[offset]);
  if (b < 0x80) return b;
  const unicode::Decoded d = unicode::DecodeAt(src, offset);
  return d.codepoint < 0 ? kReplacement : static_cast<char32_t>(d.codepoint);
}

void Scanner::unread() {
  srcPos.Offset -= lastCharLen;
  if (srcPos.Column > 0) {
    --srcPos.Column;
  } else {  // the character was a newline
    --srcPos.Line;
    srcPos.Column = lastLineLen - 1;
  }
}

token::Pos Scanner::recentPosition() const {
  token::Pos pos;
  pos.Offset = srcPos.Offset - lastCharLen;
  if (srcPos.Column > 0) {
    pos.Line = srcPos.Line;
    pos.Column = srcPos.Column;
  } else if (lastLineLen > 0) {
    pos.Line = srcPos.Line - 1;
    pos.Column = lastLineLen;
  } else {
    pos.Line = 1;
    pos.Column = 1;
  }
  return pos;
}

void Scanner::err(const std::string& msg) {
  ++ErrorCount;
  const token::Pos pos = recentPosition();
  if (Error) {
    Error(pos, msg);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", pos.String().c_str(), msg.c_str());
}

token::Token Scanner::Scan() {
  char32_t ch = next();
  while (IsWhitespace(ch)) ch = next();

  tokStart = static_cast<std::size_t>(srcPos.Offset - lastCharLen);
  tokPos.Offset = srcPos.Offset - lastCharLen;
  if (srcPos.Column > 0) {
    tokPos.Line = srcPos.Line;
    tokPos.Column = srcPos.Column;
  } else {
    tokPos.Line = srcPos.Line - 1;
    tokPos.Column = lastLineLen;
  }

  using T = token::Type;
  T tok;
  if (IsLetter(ch)) {
    scanIdentifier();
    const std::string_view text =
        src.substr(tokStart, static_cast<std::size_t>(srcPos.Offset) - tokStart);
    tok = text == "true" || text == "false" ? T::Bool : T::Ident;
  } else {
    switch (ch) {
      case kEOF: tok = T::Eof; break;
      case '"':
        tok = T::String;
        scanString();
        break;
      case '#':
      case '/':
        tok = T::Comment;
        scanComment(ch);
        break;
      case '+': tok = T::Add; break;
      case ',': tok = T::Comma; break;
      case '-':
        if (IsDecimal(peek())) {
          tok = scanNumber(next());
        } else {
          tok = T::Sub;
        }
        break;
      case '.':
        if (IsDecimal(peek())) {
          ch = scanMantissa(peek());
          if (ch == 'e' || ch == 'E') scanExponent(next());
          tok = T::Float;
        } else {
          tok = T::Period;
        }
        break;
      case '<':
        tok = T::Heredoc;
        scanHeredoc();
        break;
      case '=': tok = T::Assign; break;
      case '[': tok = T::Lbrack; break;
      case ']': tok = T::Rbrack; break;
      case '{': tok = T::Lbrace; break;
      case '}': tok = T::Rbrace; break;
      default:
        if (IsDecimal(ch)) {
          tok = scanNumber(ch);
        } else {
          err("illegal char");
          tok = T::Illegal;
        }
    }
  }

  tokEnd = static_cast<std::size_t>(srcPos.Offset);
  token::Token t;
  t.Type = tok;
  t.Pos = tokPos;
  t.Text = std::string(src.substr(tokStart, tokEnd - tokStart));
  tokStart = tokEnd;
  return t;
}

void Scanner::scanIdentifier() {
  char32_t ch = next();
  while (IsLetter(ch) || IsDigit(ch) || ch == '-' || ch == '.') ch = next();
  if (ch != kEOF) unread();
}

token::Type Scanner::scanNumber(char32_t ch) {
  bool illegalOctal = false;
  if (ch == '0') {
    ch = next();
    if (ch == 'x' || ch == 'X') {
      ch = next();
      bool found = false;
      while (IsHexadecimal(ch)) {
        ch = next();
        found = true;
      }
      if (!found) err("illegal hexadecimal number");
      if (ch != kEOF) unread();
      return token::Type::Number;
    }
    while (IsDecimal(ch)) {
      if (ch == '8' || ch == '9') illegalOctal = true;
      ch = next();
    }
  } else {
    scanMantissa(ch);
    ch = next();  // the character the mantissa scan put back
  }
  if (ch == 'e' || ch == 'E') {
    scanExponent(ch);
    return token::Type::Float;
  }
  if (ch == '.') {
    ch = scanFraction(ch);
    if (ch == 'e' || ch == 'E') scanExponent(next());
    return token::Type::Float;
  }
  if (illegalOctal) err("illegal octal number");
  if (ch != kEOF) unread();
  return token::Type::Number;
}

char32_t Scanner::scanMantissa(char32_t ch) {
  bool scanned = false;
  while (IsDecimal(ch)) {
    ch = next();
    scanned = true;
  }
  if (scanned && ch != kEOF) unread();
  return ch;
}

char32_t Scanner::scanFraction(char32_t) { return scanMantissa(peek()); }

char32_t Scanner::scanExponent(char32_t ch) {
  if (ch == 'e' || ch == 'E') {
    ch = next();
    if (ch == '-' || ch == '+') ch = next();
    ch = scanMantissa(ch);
  }
  return ch;
}

void Scanner::scanString() {
  int braces = 0;
  while (true) {
    const char32_t ch = next();
    if ((ch == '\n' && braces == 0) || ch == kEOF) {
      err("literal not terminated");
      return;
    }
    if (ch == '"' && braces == 0) return;
    if (braces == 0 && ch == '$' && peek() == '{') {
      next();
      braces = 1;
    } else if (braces > 0 && ch == '{') {
      ++braces;
    }
    if (braces > 0 && ch == '}') --braces;
    if (ch == '\\') scanEscape();
  }
}

void Scanner::scanEscape() {
  const char32_t ch = next();
  switch (ch) {
    case 'a':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
    case 'v':
    case '\\':
    case '"': return;
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': scanDigits(ch, 8, 3); return;
    case 'x': scanDigits(next(), 16, 2); return;
    case 'u': scanDigits(next(), 16, 4); return;
    case 'U': scanDigits(next(), 16, 8); return;
    default: err("illegal char escape");
  }
}

void Scanner::scanDigits(char32_t ch, int base, int n) {
  const int wanted = n;
  while (n > 0 && DigitVal(ch) < base) {
    ch = next();
    if (ch == kEOF) break;
    --n;
  }
  if (n > 0) err("illegal char escape");
  if (n != wanted && ch != kEOF) unread();
}

void Scanner::scanHeredoc() {
  char32_t ch = next();
  if (ch != '<') {
    err("heredoc expected second '<', didn't see it");
    return;
  }
  const auto anchorStart = static_cast<std::size_t>(srcPos.Offset);
  ch = next();
  if (ch == '-') ch = next();
  while (IsLetter(ch) || IsDigit(ch)) ch = next();
  if (ch == kEOF) {
    err("heredoc not terminated");
    return;
  }
  if (ch == '\r' && peek() == '\n') ch = next();
  if (ch != '\n') {
    err("invalid characters in heredoc anchor");
    return;
  }
  const std::string_view anchor =
      src.substr(anchorStart, static_cast<std::size_t>(srcPos.Offset) - 1 - anchorStart);
  if (anchor.empty() || anchor == "-") {
    err("zero-length heredoc anchor");
    return;
  }
  const std::string_view identifier = anchor.front() == '-' ? anchor.substr(1) : anchor;

  auto lineStart = static_cast<std::size_t>(srcPos.Offset);
  while (true) {
    ch = next();
    if (ch == kEOF) {
      err("heredoc not terminated");
      return;
    }
    if (ch != '\n') continue;
    const auto lineEnd = static_cast<std::size_t>(srcPos.Offset) - 1;
    const std::string_view line = src.substr(lineStart, lineEnd - lineStart);
    if (line.size() >= anchor.size() && closesHeredoc(line, identifier)) return;
    lineStart = static_cast<std::size_t>(srcPos.Offset);
  }
}

void Scanner::scanComment(char32_t ch) {
  if (ch == '#' || (ch == '/' && peek() != '*')) {
    if (ch == '/' && peek() != '/') {
      err("expected '/' for comment");
      return;
    }
    ch = next();
    while (ch != '\n' && ch != kEOF) ch = next();
    if (ch != kEOF) unread();
    return;
  }
  next();  // the '*'
  ch = next();
  while (true) {
    if (ch == kEOF) {
      err("comment not terminated");
      return;
    }
    const char32_t ch0 = ch;
    ch = next();
    if (ch0 == '*' && ch == '/') return;
  }
}

}  // namespace ovpolicy::vyr1::scanner
