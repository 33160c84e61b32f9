// The native-syntax scanner of the legacy reader: text to tokens, reporting errors as it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "vyr1/token/token.h"

// Thread-safety: a Scanner belongs to one thread at a time.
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
  char32_t Next();
  char32_t NextSlow();
  char32_t Peek() const;
  void Unread();
  void Err(const std::string& msg);
  token::Pos RecentPosition() const;

  void ScanIdentifier();
  token::Type ScanNumber(char32_t ch);
  char32_t ScanMantissa(char32_t ch);
  char32_t ScanFraction(char32_t ch);
  char32_t ScanExponent(char32_t ch);
  void ScanString();
  void ScanEscape();
  void ScanDigits(char32_t ch, int base, int n);
  void ScanHeredoc();
  void ScanComment(char32_t ch);

  // A reading position: the file name of every position here stays empty, so it is not held.
  struct Cursor {
    std::int64_t Offset = 0;  // bytes consumed
    std::int64_t Line = 1;
    std::int64_t Column = 0;  // of the last character read on the line; 0 after a newline
  };

  std::string_view src_;  // the whole input; the unread rest starts at srcPos.Offset
  Cursor srcPos_;         // after the last character read
  // srcPos before the last successful read (prevPos) is not stored: `unread`, the only reader,
  // follows right after a successful read, so it is srcPos less that character (for a newline,
  // the end of the line that lastLineLen measures). Copying it on every read costs a third of
  // the scan.
  int lastCharLen_ = 0;           // bytes of the last character read; 0 after a read at the end
  std::int64_t lastLineLen_ = 0;  // the column the last newline read had
  std::size_t tokStart_ = 0;
  std::size_t tokEnd_ = 0;
  token::Pos tokPos_;
};

}  // namespace ovpolicy::vyr1::scanner
