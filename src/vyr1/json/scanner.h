// The scanner of the legacy reader's JSON form: bytes into JSON tokens, errors reported through
// a callback. Its read order and position bookkeeping decide which token comes out and which
// position an error names, so they are kept exactly.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "vyr1/json/token.h"

// Thread-safety: a Scanner belongs to one thread at a time.
namespace ovpolicy::vyr1::json {

/// Cuts one JSON text into tokens. It never stops on an error: it reports and goes on.
class Scanner {
 public:
  /// Receives each scanner error with the position of the most recently read character.
  using ErrorFunc = std::function<void(const Pos&, std::string_view)>;

  /// Makes a scanner over `src`, which must outlive it.
  explicit Scanner(std::string_view src);

  /// Returns the next token; after the end of the text, EOF tokens.
  Token Scan();

  /// The error callback; without one, errors go to standard error as "POS: MESSAGE".
  ErrorFunc Error;
  /// The number of errors reported so far.
  int ErrorCount = 0;

 private:
  char32_t Next();
  char32_t Peek() const;
  void Unread();
  void ScanIdentifier();
  Type ScanNumber(char32_t ch);
  char32_t ScanMantissa(char32_t ch);
  char32_t ScanFraction(char32_t ch);
  char32_t ScanExponent(char32_t ch);
  void ScanString();
  void SkipPlainStringBytes();
  void ScanEscape();
  void ScanDigits(char32_t ch, int base, int n);
  Pos RecentPosition() const;
  void Err(std::string_view msg);

  std::string_view src_;
  std::size_t buf_ = 0;       // read index of the unread rest (one step of put-back)
  std::size_t lastRead_ = 0;  // bytes of the last character taken from the rest
  Pos srcPos_;
  Pos prevPos_;
  int lastCharLen_ = 0;
  int lastLineLen_ = 0;
  std::int64_t tokStart_ = 0;
  std::int64_t tokEnd_ = 0;
  Pos tokPos_;
};

}  // namespace ovpolicy::vyr1::json
