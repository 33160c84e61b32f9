// The parser's cursor over a token list.
#pragma once

// Thread-safety: one thread at a time (what it returns is immutable; safe to share).

#include <cstddef>

#include "vyr/json/token.h"

namespace ovpolicy::vyr::json {

/// A read position in a token list that ends with TokenEOF; the list must outlive the peeker.
class Peeker {
 public:
  /// Starts at the first token of `tokens`.
  explicit Peeker(const TokenList& tokens) : tokens_(&tokens) {}

  /// Returns the current token without moving.
  const Token& Peek() const { return tokens_->Tokens[index_]; }
  /// Returns the current token and moves to the next one; never moves past TokenEOF.
  const Token& Read() {
    const Token& tok = tokens_->Tokens[index_];
    if (index_ + 1 < tokens_->Tokens.size()) ++index_;
    return tok;
  }
  /// Returns the range of `token` with the list's file name.
  vyr::Range RangeOf(const Token& token) const { return tokens_->RangeOf(token); }
  /// The index of the current token.
  std::size_t Index() const { return index_; }

 private:
  const TokenList* tokens_;
  std::size_t index_ = 0;
};

}  // namespace ovpolicy::vyr::json
