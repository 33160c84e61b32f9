/*
 * Cuts the input into tokens, one for each call of Scan(). It skips whitespace, notes where the
 * token starts, picks a helper by the first character and copies the text between the start and
 * the place reached. The helpers move with Next(), look ahead with Peek() and step back one
 * character with Unread(), all over the same position state. A lexical error goes to Err() and
 * scanning carries on, so a token comes back even then and the caller must watch the reports.
 */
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
  // Only the identifier may stand on the line: `  EOF` closes, `EOFX` and `EOF;` do not.
  for (i += identifier.size(); i < line.size(); ++i) {
    if (line[i] != '\r') return false;
  }
  return true;
}

}  // namespace

Scanner::Scanner(std::string_view input) : src_(input) {}

// The common case inline: a printable ASCII character, which needs no checks.
inline char32_t Scanner::Next() {
  const auto offset = static_cast<std::size_t>(srcPos_.Offset);
  if (offset < src_.size()) {
    const auto b = static_cast<unsigned char>(src_[offset]);
    if (b >= 0x20 && b < 0x7F) {
      ++srcPos_.Column;
      ++srcPos_.Offset;
      lastCharLen_ = 1;
      return b;
    }
  }
  return NextSlow();
}

char32_t Scanner::NextSlow() {
  const auto offset = static_cast<std::size_t>(srcPos_.Offset);
  if (offset >= src_.size()) {
    // No byte is used up: with lastCharLen_ at 0 the end token starts at the end of the input and
    // has empty text.
    ++srcPos_.Column;
    lastCharLen_ = 0;
    return kEOF;
  }
  char32_t ch;
  int size = 1;
  bool malformed = false;
  const auto b = static_cast<unsigned char>(src_[offset]);
  if (b < 0x80) {
    ch = b;
  } else {
    const unicode::Decoded d = unicode::DecodeAt(src_, offset);
    size = static_cast<int>(d.Length);
    malformed = d.Codepoint < 0;
    ch = malformed ? kReplacement : static_cast<char32_t>(d.Codepoint);
  }
  // The position moves before any report, because Err() derives the character's place from it.
  ++srcPos_.Column;
  srcPos_.Offset += size;
  lastCharLen_ = size;
  if (malformed) {
    Err("illegal UTF-8 encoding");
    return ch;
  }
  if (ch == '\n') {
    ++srcPos_.Line;
    // Column 0 marks that a newline was just read. The saved length counts the newline: after
    // "ab\n" it is 3, so Unread() returns to column 2 and RecentPosition() reports column 3.
    lastLineLen_ = srcPos_.Column;
    srcPos_.Column = 0;
  } else if (ch == 0) {
    Err("unexpected null character (0x00)");
    return kEOF;
  } else if (ch == kReserved) {
    Err("unicode code point U+E123 reserved for internal use");
    return kReplacement;
  }
  return ch;
}

char32_t Scanner::Peek() const {
  const auto offset = static_cast<std::size_t>(srcPos_.Offset);
  if (offset >= src_.size()) return kEOF;
  const auto b = static_cast<unsigned char>(src_[offset]);
  if (b < 0x80) return b;
  const unicode::Decoded d = unicode::DecodeAt(src_, offset);
  return d.Codepoint < 0 ? kReplacement : static_cast<char32_t>(d.Codepoint);
}

// Undoes one Next() only, as just the last character's length is remembered. Callers skip it after
// kEOF, where the column may have moved without a byte being read.
void Scanner::Unread() {
  srcPos_.Offset -= lastCharLen_;
  if (srcPos_.Column > 0) {
    --srcPos_.Column;
  } else {  // the character was a newline
    --srcPos_.Line;
    srcPos_.Column = lastLineLen_ - 1;
  }
}

// Gives the start of the character just read, or 1:1 before the first one.
token::Pos Scanner::RecentPosition() const {
  token::Pos pos;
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

void Scanner::Err(const std::string& msg) {
  ++ErrorCount;
  const token::Pos pos = RecentPosition();
  if (Error) {
    Error(pos, msg);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", pos.String().c_str(), msg.c_str());
}

token::Token Scanner::Scan() {
  char32_t ch = Next();
  while (IsWhitespace(ch)) ch = Next();

  tokStart_ = static_cast<std::size_t>(srcPos_.Offset - lastCharLen_);
  tokPos_.Offset = srcPos_.Offset - lastCharLen_;
  if (srcPos_.Column > 0) {
    tokPos_.Line = srcPos_.Line;
    tokPos_.Column = srcPos_.Column;
  } else {
    tokPos_.Line = srcPos_.Line - 1;
    tokPos_.Column = lastLineLen_;
  }

  using T = token::Type;
  T tok;
  if (IsLetter(ch)) {
    ScanIdentifier();
    const std::string_view text =
        src_.substr(tokStart_, static_cast<std::size_t>(srcPos_.Offset) - tokStart_);
    // Compared as a whole word: `truex` is an identifier.
    tok = text == "true" || text == "false" ? T::Bool : T::Ident;
  } else {
    switch (ch) {
      case kEOF: tok = T::Eof; break;
      case '"':
        tok = T::String;
        ScanString();
        break;
      case '#':
      case '/':
        tok = T::Comment;
        ScanComment(ch);
        break;
      case '+': tok = T::Add; break;
      case ',': tok = T::Comma; break;
      case '-':
        // The sign belongs to the number when a digit follows: `-5` is one token, `- 5` is Sub and
        // then a number.
        if (IsDecimal(Peek())) {
          tok = ScanNumber(Next());
        } else {
          tok = T::Sub;
        }
        break;
      case '.':
        if (IsDecimal(Peek())) {
          // The digit is passed in without being read, and the mantissa scan reads it first. It
          // returns the character after the digits but leaves it unread, hence the Next() for the
          // exponent.
          ch = ScanMantissa(Peek());
          if (ch == 'e' || ch == 'E') ScanExponent(Next());
          tok = T::Float;
        } else {
          tok = T::Period;
        }
        break;
      case '<':
        tok = T::Heredoc;
        ScanHeredoc();
        break;
      case '=': tok = T::Assign; break;
      case '[': tok = T::Lbrack; break;
      case ']': tok = T::Rbrack; break;
      case '{': tok = T::Lbrace; break;
      case '}': tok = T::Rbrace; break;
      default:
        if (IsDecimal(ch)) {
          tok = ScanNumber(ch);
        } else {
          Err("illegal char");
          tok = T::Illegal;
        }
    }
  }

  tokEnd_ = static_cast<std::size_t>(srcPos_.Offset);
  token::Token t;
  t.Type = tok;
  t.Pos = tokPos_;
  t.Text = std::string(src_.substr(tokStart_, tokEnd_ - tokStart_));
  tokStart_ = tokEnd_;
  return t;
}

// Digits, "-" and "." may follow the first letter, so `a-b.c1` is one token.
void Scanner::ScanIdentifier() {
  char32_t ch = Next();
  while (IsLetter(ch) || IsDigit(ch) || ch == '-' || ch == '.') ch = Next();
  if (ch != kEOF) Unread();
}

token::Type Scanner::ScanNumber(char32_t ch) {
  bool illegalOctal = false;
  if (ch == '0') {
    ch = Next();
    if (ch == 'x' || ch == 'X') {
      ch = Next();
      bool found = false;
      while (IsHexadecimal(ch)) {
        ch = Next();
        found = true;
      }
      if (!found) Err("illegal hexadecimal number");
      if (ch != kEOF) Unread();
      return token::Type::Number;
    }
    while (IsDecimal(ch)) {
      // Only noted here, since `08.5` is accepted as a float; `08` alone is reported at the end.
      if (ch == '8' || ch == '9') illegalOctal = true;
      ch = Next();
    }
  } else {
    ScanMantissa(ch);
    ch = Next();  // the character the mantissa scan put back
  }
  if (ch == 'e' || ch == 'E') {
    ScanExponent(ch);
    return token::Type::Float;
  }
  if (ch == '.') {
    ch = ScanFraction(ch);
    if (ch == 'e' || ch == 'E') ScanExponent(Next());
    return token::Type::Float;
  }
  if (illegalOctal) Err("illegal octal number");
  if (ch != kEOF) Unread();
  return token::Type::Number;
}

// Takes a digit that was read or only peeked at, and returns the first character after the digits.
// That character is put back if a digit was scanned: for "12," the result is the comma, which is
// still to be read.
char32_t Scanner::ScanMantissa(char32_t ch) {
  bool scanned = false;
  while (IsDecimal(ch)) {
    ch = Next();
    scanned = true;
  }
  if (scanned && ch != kEOF) Unread();
  return ch;
}

char32_t Scanner::ScanFraction(char32_t) { return ScanMantissa(Peek()); }

char32_t Scanner::ScanExponent(char32_t ch) {
  if (ch == 'e' || ch == 'E') {
    ch = Next();
    if (ch == '-' || ch == '+') ch = Next();
    ch = ScanMantissa(ch);
  }
  return ch;
}

// Inside `${...}` quotes and newlines do not end the string, so `"a${f("x")}b"` is one token.
// braces counts the open ones: 1 at `${`, back to 0 at the matching `}`.
void Scanner::ScanString() {
  int braces = 0;
  while (true) {
    const char32_t ch = Next();
    if ((ch == '\n' && braces == 0) || ch == kEOF) {
      Err("literal not terminated");
      return;
    }
    if (ch == '"' && braces == 0) return;
    if (braces == 0 && ch == '$' && Peek() == '{') {
      Next();
      braces = 1;
    } else if (braces > 0 && ch == '{') {
      ++braces;
    }
    if (braces > 0 && ch == '}') --braces;
    // Reads the character after the backslash too, so that an escaped quote does not end the
    // string.
    if (ch == '\\') ScanEscape();
  }
}

// Only checks the escape; the token keeps its source spelling.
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
    case '"': return;
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': ScanDigits(ch, 8, 3); return;
    case 'x': ScanDigits(Next(), 16, 2); return;
    case 'u': ScanDigits(Next(), 16, 4); return;
    case 'U': ScanDigits(Next(), 16, 8); return;
    default: Err("illegal char escape");
  }
}

// Expects n digits of the base, with ch the first, already read. Each pass reads one character
// ahead, so the last one is put back: for `\x41"` n goes 2, 1, 0 and the quote is returned to the
// input.
void Scanner::ScanDigits(char32_t ch, int base, int n) {
  const int wanted = n;
  while (n > 0 && DigitVal(ch) < base) {
    ch = Next();
    if (ch == kEOF) break;
    --n;
  }
  if (n > 0) Err("illegal char escape");
  if (n != wanted && ch != kEOF) Unread();
}

void Scanner::ScanHeredoc() {
  char32_t ch = Next();
  if (ch != '<') {
    Err("heredoc expected second '<', didn't see it");
    return;
  }
  const auto anchorStart = static_cast<std::size_t>(srcPos_.Offset);
  ch = Next();
  if (ch == '-') ch = Next();
  while (IsLetter(ch) || IsDigit(ch)) ch = Next();
  if (ch == kEOF) {
    Err("heredoc not terminated");
    return;
  }
  if (ch == '\r' && Peek() == '\n') ch = Next();
  if (ch != '\n') {
    Err("invalid characters in heredoc anchor");
    return;
  }
  // The - 1 leaves out the newline: `<<-EOF` gives the anchor "-EOF" and the identifier "EOF".
  const std::string_view anchor =
      src_.substr(anchorStart, static_cast<std::size_t>(srcPos_.Offset) - 1 - anchorStart);
  // An empty identifier would match the first blank line of the body.
  if (anchor.empty() || anchor == "-") {
    Err("zero-length heredoc anchor");
    return;
  }
  const std::string_view identifier = anchor.front() == '-' ? anchor.substr(1) : anchor;

  auto lineStart = static_cast<std::size_t>(srcPos_.Offset);
  while (true) {
    ch = Next();
    if (ch == kEOF) {
      Err("heredoc not terminated");
      return;
    }
    if (ch != '\n') continue;
    const auto lineEnd = static_cast<std::size_t>(srcPos_.Offset) - 1;
    const std::string_view line = src_.substr(lineStart, lineEnd - lineStart);
    // The newline after the closing identifier has been read by now, so it is part of the token.
    if (line.size() >= anchor.size() && closesHeredoc(line, identifier)) return;
    lineStart = static_cast<std::size_t>(srcPos_.Offset);
  }
}

void Scanner::ScanComment(char32_t ch) {
  if (ch == '#' || (ch == '/' && Peek() != '*')) {
    if (ch == '/' && Peek() != '/') {
      Err("expected '/' for comment");
      return;
    }
    ch = Next();
    while (ch != '\n' && ch != kEOF) ch = Next();
    // Put back so that the newline is not part of the comment's text.
    if (ch != kEOF) Unread();
    return;
  }
  Next();  // the '*'
  ch = Next();
  while (true) {
    if (ch == kEOF) {
      Err("comment not terminated");
      return;
    }
    const char32_t ch0 = ch;
    ch = Next();
    if (ch0 == '*' && ch == '/') return;
  }
}

}  // namespace ovpolicy::vyr1::scanner
