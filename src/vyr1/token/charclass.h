// Character classes of the legacy reader's scanners.
#pragma once

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::vyr1::token {

/// Reports whether `ch` is a letter: a-z, A-Z, "_", or from U+0080 on Unicode category L.
bool IsLetter(char32_t ch);

/// Reports whether `ch` is a digit: 0-9, or from U+0080 on Unicode category Nd.
bool IsDigit(char32_t ch);

/// Reports whether `ch` is 0-9.
inline bool IsDecimal(char32_t ch) { return ch >= '0' && ch <= '9'; }

/// Reports whether `ch` is 0-9, a-f or A-F.
inline bool IsHexadecimal(char32_t ch) {
  return IsDecimal(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

/// Reports whether `ch` is white space between tokens: space, tab, newline, carriage return.
inline bool IsWhitespace(char32_t ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

/// Returns the value of a digit of base 16 or less (0-9, then a-f or A-F as 10 to 15), or 16
/// for any other character.
inline int DigitVal(char32_t ch) {
  if (IsDecimal(ch)) return static_cast<int>(ch - '0');
  if (ch >= 'a' && ch <= 'f') return static_cast<int>(ch - 'a' + 10);
  if (ch >= 'A' && ch <= 'F') return static_cast<int>(ch - 'A' + 10);
  return 16;
}

}  // namespace ovpolicy::vyr1::token
