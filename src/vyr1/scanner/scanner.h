// The native-syntax scanner of the legacy reader: text to tokens, reporting errors as it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "vyr1/token/token.h"

namespace ovpolicy::vyr1::scanner {

/// Cuts native-syntax text into tokens. It never stops on an error: each is reported through
/// `Error` with the position of the last character read, the offending token still comes out
/// with its kind, and scanning goes on. Columns count code points; a byte that starts no UTF-8
/// character reads as one U+FFFD.
class Scanner {
 public:
  /// The error callback: the position of the report and its message.
  using ErrorFunc = std::function<void(const token::Pos& pos, const std::string& msg)>;

  /// Makes a scanner over `src`, which must outlive it (New).
  explicit Scanner(std::string_view src);

  /// Returns the next token; at the end of the input, EOF tokens.
  token::Token Scan();

  /// Called once per error, in order; without one, errors go to standard error.
  ErrorFunc Error;
  /// The number of errors reported.
  int ErrorCount = 0;

 private:
  char32_t next();
  char32_t nextSlow();
  char32_t peek() const;
  void unread();
  void err(const std::string& msg);
  token::Pos recentPosition() const;

  void scanIdentifier();
  token::Type scanNumber(char32_t ch);
  char32_t scanMantissa(char32_t ch);
  char32_t scanFraction(char32_t ch);
  char32_t scanExponent(char32_t ch);
  void scanString();
  void scanEscape();
  void scanDigits(char32_t ch, int base, int n);
  void scanHeredoc();
  void scanComment(char32_t ch);

  // A reading position: the file name of every position here stays empty, so it is not held.
  struct Cursor {
    std::int64_t Offset = 0;  // bytes consumed
    std::int64_t Line = 1;
    std::int64_t Column = 0;  // of the last character read on the line; 0 after a newline
  };

  std::string_view src;  // the whole input; the unread rest starts at srcPos.Offset
  Cursor srcPos;         // after the last character read
  // srcPos before the last successful read (prevPos) is not stored: `unread`, the only reader,
  // follows right after a successful read, so it is srcPos less that character (for a newline,
  // the end of the line that lastLineLen measures). Copying it on every read costs a third of
  // the scan.
  int lastCharLen = 0;           // bytes of the last character read; 0 after a read at the end
  std::int64_t lastLineLen = 0;  // the column the last newline read had
  std::size_t tokStart = 0;
  std::size_t tokEnd = 0;
  token::Pos tokPos;
};

}  // namespace ovpolicy::vyr1::scanner
