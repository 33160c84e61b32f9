/*
 * Cuts JSON text into tokens, reading character by character with one step of put-back. Scan picks
 * the kind from the first character; for words and numbers, helpers read one character too far and
 * return it with Unread. Token text is sliced from the source by byte offsets, so strings keep
 * their quotes and undecoded escapes. Errors name the character read last, so reporting before or
 * after a put-back changes the position.
 */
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

char32_t Scanner::Next() {
  if (buf_ >= src_.size()) {
    // Reads at the end move the column, so errors there name the place after the text.
    srcPos_.Column++;
    // A zero length makes the EOF token start and end at the same offset, so its text stays empty.
    lastCharLen_ = 0;
    lastRead_ = 0;
    return kEof;
  }
  const auto b = static_cast<unsigned char>(src_[buf_]);
  const unicode::Decoded d = b < 0x80 ? unicode::Decoded{b, 1} : unicode::DecodeAt(src_, buf_);
  buf_ += d.Length;
  lastRead_ = d.Length;
  if (d.Codepoint < 0) {
    srcPos_.Column++;
    srcPos_.Offset += 1;
    lastCharLen_ = 1;
    Err("illegal UTF-8 encoding");
    return kReplacement;
  }
  prevPos_ = srcPos_;
  srcPos_.Column++;
  lastCharLen_ = static_cast<int>(d.Length);
  srcPos_.Offset += static_cast<std::int64_t>(d.Length);
  if (d.Codepoint == '\n') {
    srcPos_.Line++;
    // The newline counts as the last column of its own line. After "ab\n" the column is 0 and
    // lastLineLen_ is 3, from which RecentPosition answers 1:3.
    lastLineLen_ = srcPos_.Column;
    srcPos_.Column = 0;
  }
  return static_cast<char32_t>(d.Codepoint);
}

char32_t Scanner::Peek() const {
  if (buf_ >= src_.size()) return kEof;
  const unicode::Decoded d = unicode::DecodeAt(src_, buf_);
  return d.Codepoint < 0 ? kReplacement : static_cast<char32_t>(d.Codepoint);
}

// Goes back one character only; a second call moves nothing. Callers skip it at the end of the
// text, where prevPos_ still lies before the last real character and the position would slip back.
void Scanner::Unread() {
  buf_ -= lastRead_;
  lastRead_ = 0;
  srcPos_ = prevPos_;
}

Pos Scanner::RecentPosition() const {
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

void Scanner::Err(std::string_view msg) {
  ErrorCount++;
  const Pos pos = RecentPosition();
  if (Error) {
    Error(pos, msg);
    return;
  }
  std::fprintf(stderr, "%s: %.*s\n", pos.String().c_str(), static_cast<int>(msg.size()),
               msg.data());
}

Token Scanner::Scan() {
  char32_t ch = Next();
  while (IsWhitespace(ch)) ch = Next();

  Token tok;
  tokStart_ = srcPos_.Offset - lastCharLen_;
  tokPos_ = RecentPosition();

  if (IsLetter(ch)) {
    ScanIdentifier();
    const std::string_view word = src_.substr(
        static_cast<std::size_t>(tokStart_),
        static_cast<std::size_t>(srcPos_.Offset > tokStart_ ? srcPos_.Offset - tokStart_ : 0));
    if (word == "true" || word == "false") {
      tok.Type = Type::BOOL;
    } else if (word == "null") {
      tok.Type = Type::NULL_;
    } else {
      tok.Type = Type::ILLEGAL;
      // Digits and dashes belong to the word, so "true-1" is one illegal word. For a lone "x" the
      // read at the end has already moved the column, and the error names 1:2.
      Err("illegal char");
    }
  } else if (IsDecimal(ch)) {
    tok.Type = ScanNumber(ch);
  } else {
    switch (ch) {
      case kEof: tok.Type = Type::EOF_; break;
      case '"':
        tok.Type = Type::STRING;
        ScanString();
        break;
      case '.':
        tok.Type = Type::PERIOD;
        if (IsDecimal(Peek())) {
          tok.Type = Type::FLOAT;
          ScanExponent(ScanMantissa(Peek()));
        }
        break;
      case '[': tok.Type = Type::LBRACK; break;
      case ']': tok.Type = Type::RBRACK; break;
      case '{': tok.Type = Type::LBRACE; break;
      case '}': tok.Type = Type::RBRACE; break;
      case ',': tok.Type = Type::COMMA; break;
      case ':': tok.Type = Type::COLON; break;
      case '-':
        if (IsDecimal(Peek())) {
          tok.Type = ScanNumber(Next());
        } else {
          Err("illegal char");
        }
        break;
      default: {
        std::string msg = "illegal char: ";
        unicode::AppendUtf8(msg, ch);
        Err(msg);
        break;
      }
    }
  }

  tokEnd_ = srcPos_.Offset;
  tok.Pos = tokPos_;
  if (tokEnd_ > tokStart_) {
    tok.Text.assign(src_.substr(static_cast<std::size_t>(tokStart_),
                                static_cast<std::size_t>(tokEnd_ - tokStart_)));
  }
  tokStart_ = tokEnd_;
  return tok;
}

void Scanner::ScanIdentifier() {
  char32_t ch = Next();
  while (IsLetter(ch) || IsDigit(ch) || ch == '-') ch = Next();
  if (ch != kEof) Unread();
}

Type Scanner::ScanNumber(char32_t ch) {
  const bool zero = ch == '0';
  // The first digit is already read, so the offsets differ only if more digits follow: at the
  // start of a text, "0" gives 1 and 1, while "01" gives 1 and 2 and is reported. Fractions and
  // exponents return before that check.
  const std::int64_t digitsStart = srcPos_.Offset;
  ScanMantissa(ch);
  const std::int64_t digitsEnd = srcPos_.Offset;
  ch = Next();
  if (ch == 'e' || ch == 'E') {
    ScanExponent(ch);
    return Type::FLOAT;
  }
  if (ch == '.') {
    ch = ScanFraction(ch);
    if (ch == 'e' || ch == 'E') {
      // ScanFraction leaves the "e" unread, unlike the branch for "1e5" above, so it is consumed
      // here before ScanExponent reads on.
      ch = Next();
      ScanExponent(ch);
    }
    return Type::FLOAT;
  }
  if (ch != kEof) Unread();
  if (zero && digitsEnd > digitsStart) Err("numbers cannot start with 0");
  return Type::NUMBER;
}

// The first digit may be already read or only peeked at; if peeked, the first Next returns that
// same digit and the loop carries on. The character returned after the digits is still unread.
char32_t Scanner::ScanMantissa(char32_t ch) {
  bool scanned = false;
  while (IsDecimal(ch)) {
    ch = Next();
    scanned = true;
  }
  if (scanned && ch != kEof) Unread();
  return ch;
}

char32_t Scanner::ScanFraction(char32_t ch) {
  if (ch == '.') ch = ScanMantissa(Peek());
  return ch;
}

char32_t Scanner::ScanExponent(char32_t ch) {
  if (ch == 'e' || ch == 'E') {
    ch = Next();
    if (ch == '-' || ch == '+') ch = Next();
    ch = ScanMantissa(ch);
  }
  return ch;
}

// Reads the run of plain ASCII string content ahead at once; the positions end exactly as
// reading it one character at a time would leave them.
void Scanner::SkipPlainStringBytes() {
  std::size_t n = 0;
  for (std::size_t i = buf_; i < src_.size(); ++i, ++n) {
    const auto c = static_cast<unsigned char>(src_[i]);
    // These bytes are left to Next and ScanString: multi-byte characters need decoding, a newline
    // changes the line count, and 0 is the value of kEof.
    if (c >= 0x80 || c == '"' || c == '\\' || c == '\n' || c == 0) break;
  }
  if (n == 0) return;
  const auto k = static_cast<int>(n);
  // Unread must give back just the last byte of the run: from column 1, "abc" leads to column 4
  // with prevPos_ at column 3.
  prevPos_ = srcPos_;
  prevPos_.Column += k - 1;
  prevPos_.Offset += k - 1;
  srcPos_.Column += k;
  srcPos_.Offset += k;
  lastCharLen_ = 1;
  lastRead_ = 1;
  buf_ += n;
}

void Scanner::ScanString() {
  for (;;) {
    SkipPlainStringBytes();
    const char32_t ch = Next();
    if (ch == '\n' || ch == kEof) {
      Err("literal not terminated");
      return;
    }
    if (ch == '"') return;
    if (ch == '\\') ScanEscape();
  }
}

// Consumes the character after the backslash, so an escaped quote does not end the string. An
// unknown escape is reported at that character and the string goes on.
void Scanner::ScanEscape() {
  const char32_t ch = Next();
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
    case '7': ScanDigits(ch, 8, 3); break;
    case 'x': ScanDigits(Next(), 16, 2); break;
    case 'u': ScanDigits(Next(), 16, 4); break;
    case 'U': ScanDigits(Next(), 16, 8); break;
    default: Err("illegal char escape"); break;
  }
}

// Requires exactly n digits, with ch as the first. For "\x41z" the loop ends with "z" in ch, which
// goes back to the string. With too few digits the report comes before the put-back, so it names
// the character that broke the run, and a closing quote there still ends the string.
void Scanner::ScanDigits(char32_t ch, int base, int n) {
  while (n > 0 && DigitVal(ch) < base) {
    ch = Next();
    n--;
  }
  if (n > 0) Err("illegal char escape");
  if (ch != kEof) Unread();
}

}  // namespace ovpolicy::vyr1::json
