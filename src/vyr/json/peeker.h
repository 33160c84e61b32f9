// The parser's cursor over the tokens of a source, pulled from the scanner as it goes.
#pragma once

// Thread-safety: one thread at a time (what it returns is immutable; safe to share).

#include <string_view>

#include "vyr/filename.h"
#include "vyr/json/scanner.h"
#include "vyr/json/token.h"
#include "vyr/pos.h"

namespace ovpolicy::vyr::json {

/// A read position in the tokens of a source, which must outlive the peeker. Only the current
/// token is held, so reading a source of any size needs no token list.
class Peeker {
 public:
  /// Starts at the first token of `src`, which begins at `start` of the named file.
  Peeker(std::string_view src, vyr::FileName filename, vyr::Pos start)
      : scanner_(src, start), filename_(filename), current_(scanner_.Next()) {}

  /// Returns the current token without moving; the reference holds until the next Read.
  const Token& Peek() const { return current_; }
  /// Returns the current token and moves to the next one; never moves past TokenEOF.
  Token Read() {
    Token tok = current_;
    if (current_.Type != TokenEOF) current_ = scanner_.Next();
    return tok;
  }
  /// Returns the range of `token` with the source's file name.
  vyr::Range RangeOf(const Token& token) const { return token.RangeIn(filename_); }

 private:
  Scanner scanner_;
  vyr::FileName filename_;
  Token current_;
};

}  // namespace ovpolicy::vyr::json
