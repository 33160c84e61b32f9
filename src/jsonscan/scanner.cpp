/*
 * Splits JSON text into tokens by moving one position, `pos_`, forward over the input. Next skips
 * white space, deals with punctuation and the three literals itself and passes strings and numbers
 * to their own scan functions, which move `pos_` only on success. A failure is stored in `err_`
 * and reported by returning false. Strings are merely checked while scanning; DecodeString
 * resolves their escapes later and relies on that check. Whether the tokens form a valid document
 * is not decided here.
 */
#include "jsonscan/scanner.h"

#include "unicode/quote.h"
#include "unicode/utf8.h"

namespace ovpolicy::jsonscan {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for anything but a hex digit, which ScanString uses as its test.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the four hex digits at `p` (already checked by the scanner).
int Hex4(std::string_view s, std::size_t p) {
  int v = 0;
  // For "20ac" `v` becomes 2, 32, 522 and then 8364, which is 0x20AC.
  for (std::size_t i = 0; i < 4; ++i) v = v * 16 + HexValue(s[p + i]);
  return v;
}

}  // namespace

std::string ScanError::Message(std::string_view input) const {
  if (AtEnd) return "unexpected end of JSON input";
  // `input` must be the text that was scanned: substr throws when the offset lies past its end.
  return "invalid character " + unicode::Quote(input.substr(Offset, 1)) + " at offset " +
         std::to_string(Offset);
}

bool Scanner::Fail(std::size_t at) {
  err_ = ScanError{false, at};
  return false;
}

bool Scanner::FailEnd() {
  err_ = ScanError{true, in_.size()};
  return false;
}

// Also moves `pos_` past the white space, so after false the byte at `pos_` starts a token.
bool Scanner::AtEnd() {
  while (pos_ < in_.size() && IsSpace(in_[pos_])) ++pos_;
  return pos_ >= in_.size();
}

bool Scanner::Next(Token& tok) {
  if (AtEnd()) {
    // Further calls give the same empty token, as `pos_` stays at the end.
    tok = Token{TokenKind::End, pos_, pos_};
    return true;
  }
  tok.Begin = pos_;
  char c = in_[pos_];
  // End can serve as "no single-byte token" here because the real end of input has returned above.
  TokenKind single = TokenKind::End;
  switch (c) {
    case '[': single = TokenKind::LBracket; break;
    case ']': single = TokenKind::RBracket; break;
    case '{': single = TokenKind::LBrace; break;
    case '}': single = TokenKind::RBrace; break;
    case ',': single = TokenKind::Comma; break;
    case ':': single = TokenKind::Colon; break;
    case '"': return ScanString(tok);
    default: break;
  }
  if (single != TokenKind::End) {
    tok.Kind = single;
    tok.End = ++pos_;
    return true;
  }
  if (c == '-' || IsDigit(c)) return ScanNumber(tok);
  struct Literal {
    std::string_view text;
    TokenKind kind;
  };
  for (Literal lit : {Literal{"true", TokenKind::True}, Literal{"false", TokenKind::False},
                      Literal{"null", TokenKind::Null}}) {
    if (lit.text[0] != c) continue;
    std::size_t i = 0;
    while (i < lit.text.size() && pos_ + i < in_.size() && in_[pos_ + i] == lit.text[i]) ++i;
    if (i == lit.text.size()) {
      tok.Kind = lit.kind;
      pos_ += i;
      tok.End = pos_;
      return true;
    }
    // Input that stops inside the word, as in "tru", is cut short; a differing byte is an error at
    // its own offset, 3 for "trux".
    if (pos_ + i >= in_.size()) return FailEnd();
    return Fail(pos_ + i);
  }
  return Fail(pos_);
}

bool Scanner::ScanNumber(Token& tok) {
  std::size_t p = pos_;
  auto digit = [&](std::size_t i) { return i < in_.size() && IsDigit(in_[i]); };
  if (in_[p] == '-') ++p;
  if (p >= in_.size()) return FailEnd();
  // A leading zero closes the integer part, so "01" gives two number tokens.
  if (in_[p] == '0') {
    ++p;
  } else if (digit(p)) {
    while (digit(p)) ++p;
  } else {
    return Fail(p);
  }
  if (p < in_.size() && in_[p] == '.') {
    ++p;
    if (p >= in_.size()) return FailEnd();
    if (!digit(p)) return Fail(p);
    while (digit(p)) ++p;
  }
  if (p < in_.size() && (in_[p] == 'e' || in_[p] == 'E')) {
    ++p;
    if (p < in_.size() && (in_[p] == '+' || in_[p] == '-')) ++p;
    if (p >= in_.size()) return FailEnd();
    if (!digit(p)) return Fail(p);
    while (digit(p)) ++p;
  }
  tok.Kind = TokenKind::Number;
  tok.End = pos_ = p;
  return true;
}

bool Scanner::ScanString(Token& tok) {
  std::size_t p = pos_ + 1;
  while (true) {
    if (p >= in_.size()) return FailEnd();
    // Where char is signed, bytes from 0x80 up would be negative without the cast and be refused
    // below as control characters.
    unsigned char c = static_cast<unsigned char>(in_[p]);
    if (c == '"') break;
    if (c < 0x20) return Fail(p);
    if (c != '\\') {
      ++p;
      continue;
    }
    if (p + 1 >= in_.size()) return FailEnd();
    char e = in_[p + 1];
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': p += 2; break;
      case 'u':
        p += 2;
        // `p` moves along with `i`, so it ends just after the fourth digit, and an error names the
        // exact byte.
        for (int i = 0; i < 4; ++i, ++p) {
          if (p >= in_.size()) return FailEnd();
          if (HexValue(in_[p]) < 0) return Fail(p);
        }
        break;
      default: return Fail(p + 1);
    }
  }
  tok.Kind = TokenKind::String;
  tok.End = pos_ = p + 1;
  return true;
}

std::string Scanner::DecodeString(const Token& tok) const {
  std::string out;
  // Drops both quotes. The token must come from a successful scan: the reads after a backslash
  // below count on complete escapes.
  std::string_view s = in_.substr(tok.Begin + 1, tok.End - tok.Begin - 2);
  out.reserve(s.size());
  std::size_t p = 0;
  while (p < s.size()) {
    if (s[p] != '\\') {
      std::size_t q = s.find('\\', p);
      if (q == std::string_view::npos) q = s.size();
      out.append(s.substr(p, q - p));
      p = q;
      continue;
    }
    char e = s[p + 1];
    p += 2;
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        char32_t cp = static_cast<char32_t>(Hex4(s, p));
        p += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF && p + 6 <= s.size() && s[p] == '\\' && s[p + 1] == 'u') {
          char32_t lo = static_cast<char32_t>(Hex4(s, p + 2));
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            p += 6;
          } else {
            cp = 0xFFFD;
          }
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
          cp = 0xFFFD;
        }
        unicode::AppendUtf8(out, cp);
        break;
      }
      default: out += e; break;  // '"', '\\' and '/'
    }
  }
  return out;
}

}  // namespace ovpolicy::jsonscan
