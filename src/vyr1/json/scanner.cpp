#include "vyr1/json/scanner.h"

#include <cstdio>

#include "unicode/utf8.h"
#include "vyr1/token/charclass.h"

namespace ovpolicy::vyr1::json {

namespace {

constexpr char32_t kEof = 0;
constexpr char32_t kReplacement = 0xFFFD;

using token::DigitVal;
using token::IsDecimal;
using token::IsDigit;
using token::IsLetter;
using token::IsWhitespace;

}  // namespace

Scanner::Scanner(std::string_view src) : src_(src) { srcPos_.Line = 1; }

char32_t Scanner::next() {
  if (buf_ >= src_.size()) {
    // Reads at the end move the column, so errors there name the place after the text.
    srcPos_.Column++;
    lastCharLen_ = 0;
    lastRead_ = 0;
    return kEof;
  }
  const auto b = static_cast<unsigned char>(src_[buf_]);
  const unicode::Decoded d = b < 0x80 ? unicode::Decoded{b, 1} : unicode::DecodeAt(src_, buf_);
  buf_ += d.length;
  lastRead_ = d.length;
  if (d.codepoint < 0) {
    srcPos_.Column++;
    srcPos_.Offset += 1;
    lastCharLen_ = 1;
    err("illegal UTF-8 encoding");
    return kReplacement;
  }
  prevPos_ = srcPos_;
  srcPos_.Column++;
  lastCharLen_ = static_cast<int>(d.length);
  srcPos_.Offset += static_cast<std::int64_t>(d.length);
  if (d.codepoint == '\n') {
    srcPos_.Line++;
    lastLineLen_ = srcPos_.Column;
    srcPos_.Column = 0;
  }
  return static_cast<char32_t>(d.codepoint);
}

char32_t Scanner::peek() const {
  if (buf_ >= src_.size()) return kEof;
  const unicode::Decoded d = unicode::DecodeAt(src_, buf_);
  return d.codepoint < 0 ? kReplacement : static_cast<char32_t>(d.codepoint);
}

void Scanner::unread() {
  buf_ -= lastRead_;
  lastRead_ = 0;
  srcPos_ = prevPos_;
}

Pos Scanner::recentPosition() const {
  Pos pos;
  pos.Offset = srcPos_.Offset - lastCharLen_;
  if (srcPos_.Column > 0) {
    pos.Line = srcPos_.Line;
    pos.Column = srcPos_.Column;
  } else if (lastLineLen_ > 0) {
    pos.Line = srcPos_.Line - 1;
    pos.Column = lastLineLen_;
  } else {
    pos.Line = 1;
    pos.Column = 1;
  }
  return pos;
}

void Scanner::err(std::string_view msg) {
  ErrorCount++;
  const Pos pos = recentPosition();
  if (Error) {
    Error(pos, msg);
    return;
  }
  std::fprintf(stderr, "%s: %.*s\n", pos.String().c_str(), static_cast<int>(msg.size()),
               msg.data());
}

Token Scanner::Scan() {
  char32_t ch = next();
  while (IsWhitespace(ch)) ch = next();

  Token tok;
  tokStart_ = srcPos_.Offset - lastCharLen_;
  tokPos_ = recentPosition();

  if (IsLetter(ch)) {
    scanIdentifier();
    const std::string_view word = src_.substr(
        static_cast<std::size_t>(tokStart_),
        static_cast<std::size_t>(srcPos_.Offset > tokStart_ ? srcPos_.Offset - tokStart_ : 0));
    if (word == "true" || word == "false") {
      tok.type = Type::BOOL;
    } else if (word == "null") {
      tok.type = Type::NULL_;
    } else {
      tok.type = Type::ILLEGAL;
      err("illegal char");
    }
  } else if (IsDecimal(ch)) {
    tok.type = scanNumber(ch);
  } else {
    switch (ch) {
      case kEof: tok.type = Type::EOF_; break;
      case '"':
        tok.type = Type::STRING;
        scanString();
        break;
      case '.':
        tok.type = Type::PERIOD;
        if (IsDecimal(peek())) {
          tok.type = Type::FLOAT;
          scanExponent(scanMantissa(peek()));
        }
        break;
      case '[': tok.type = Type::LBRACK; break;
      case ']': tok.type = Type::RBRACK; break;
      case '{': tok.type = Type::LBRACE; break;
      case '}': tok.type = Type::RBRACE; break;
      case ',': tok.type = Type::COMMA; break;
      case ':': tok.type = Type::COLON; break;
      case '-':
        if (IsDecimal(peek())) {
          tok.type = scanNumber(next());
        } else {
          err("illegal char");
        }
        break;
      default: {
        std::string msg = "illegal char: ";
        unicode::AppendUtf8(msg, ch);
        err(msg);
        break;
      }
    }
  }

  tokEnd_ = srcPos_.Offset;
  tok.pos = tokPos_;
  if (tokEnd_ > tokStart_) {
    tok.text.assign(src_.substr(static_cast<std::size_t>(tokStart_),
                                static_cast<std::size_t>(tokEnd_ - tokStart_)));
  }
  tokStart_ = tokEnd_;
  return tok;
}

void Scanner::scanIdentifier() {
  char32_t ch = next();
  while (IsLetter(ch) || IsDigit(ch) || ch == '-') ch = next();
  if (ch != kEof) unread();
}

Type Scanner::scanNumber(char32_t ch) {
  const bool zero = ch == '0';
  const std::int64_t digitsStart = srcPos_.Offset;
  scanMantissa(ch);
  const std::int64_t digitsEnd = srcPos_.Offset;
  ch = next();
  if (ch == 'e' || ch == 'E') {
    scanExponent(ch);
    return Type::FLOAT;
  }
  if (ch == '.') {
    ch = scanFraction(ch);
    if (ch == 'e' || ch == 'E') {
      ch = next();
      scanExponent(ch);
    }
    return Type::FLOAT;
  }
  if (ch != kEof) unread();
  if (zero && digitsEnd > digitsStart) err("numbers cannot start with 0");
  return Type::NUMBER;
}

char32_t Scanner::scanMantissa(char32_t ch) {
  bool scanned = false;
  while (IsDecimal(ch)) {
    ch = next();
    scanned = true;
  }
  if (scanned && ch != kEof) unread();
  return ch;
}

char32_t Scanner::scanFraction(char32_t ch) {
  if (ch == '.') ch = scanMantissa(peek());
  return ch;
}

char32_t Scanner::scanExponent(char32_t ch) {
  if (ch == 'e' || ch == 'E') {
    ch = next();
    if (ch == '-' || ch == '+') ch = next();
    ch = scanMantissa(ch);
  }
  return ch;
}

// Reads the run of plain ASCII string content ahead at once; the positions end exactly as
// reading it one character at a time would leave them.
void Scanner::skipPlainStringBytes() {
  std::size_t n = 0;
  for (std::size_t i = buf_; i < src_.size(); ++i, ++n) {
    const auto c = static_cast<unsigned char>(src_[i]);
    if (c >= 0x80 || c == '"' || c == '\\' || c == '\n' || c == 0) break;
  }
  if (n == 0) return;
  const auto k = static_cast<int>(n);
  prevPos_ = srcPos_;
  prevPos_.Column += k - 1;
  prevPos_.Offset += k - 1;
  srcPos_.Column += k;
  srcPos_.Offset += k;
  lastCharLen_ = 1;
  lastRead_ = 1;
  buf_ += n;
}

void Scanner::scanString() {
  for (;;) {
    skipPlainStringBytes();
    const char32_t ch = next();
    if (ch == '\n' || ch == kEof) {
      err("literal not terminated");
      return;
    }
    if (ch == '"') return;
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
    case '"': break;
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': scanDigits(ch, 8, 3); break;
    case 'x': scanDigits(next(), 16, 2); break;
    case 'u': scanDigits(next(), 16, 4); break;
    case 'U': scanDigits(next(), 16, 8); break;
    default: err("illegal char escape"); break;
  }
}

void Scanner::scanDigits(char32_t ch, int base, int n) {
  while (n > 0 && DigitVal(ch) < base) {
    ch = next();
    n--;
  }
  if (n > 0) err("illegal char escape");
  if (ch != kEof) unread();
}

}  // namespace ovpolicy::vyr1::json
