// The project's JSON tokenizer: a pull scanner over bytes that reports each token's byte span.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ovpolicy::jsonscan {

/// The kinds of JSON tokens; End follows the last token.
enum class TokenKind {
  End,
  LBracket,
  RBracket,
  LBrace,
  RBrace,
  Comma,
  Colon,
  String,
  Number,
  True,
  False,
  Null
};

/// One token: its kind and its bytes `[begin, end)` in the input.
struct Token {
  TokenKind Kind = TokenKind::End;
  std::size_t Begin = 0;
  std::size_t End = 0;
};

/// A syntax error: the offset of the offending byte, or the end of input.
struct ScanError {
  bool AtEnd = false;
  std::size_t Offset = 0;
  /// "unexpected end of JSON input" or `invalid character %q at offset %d`.
  std::string Message(std::string_view input) const;
};

/// Reads tokens one at a time; strings are decoded on request. Never recurses.
class Scanner {
 public:
  /// A scanner over `input`, which must outlive it.
  explicit Scanner(std::string_view input) : in_(input) {}

  /// Reads the next token into `tok`; false on a syntax error (then `Error()` says where).
  bool Next(Token& tok);
  /// The last syntax error.
  const ScanError& error() const { return err_; }
  /// The text of token `tok`.
  std::string_view Text(const Token& tok) const {
    return in_.substr(tok.Begin, tok.End - tok.Begin);
  }
  /// The decoded content of string token `tok`: escapes resolved, a lone surrogate escape as
  /// U+FFFD, other bytes (also invalid UTF-8) as they stand.
  std::string DecodeString(const Token& tok) const;
  /// The offset of the first byte not yet read.
  std::size_t Offset() const { return pos_; }
  /// Skips white space; true when only white space is left.
  bool AtEnd();

 private:
  bool Fail(std::size_t at);
  bool FailEnd();
  bool ScanString(Token& tok);
  bool ScanNumber(Token& tok);

  std::string_view in_;
  std::size_t pos_ = 0;
  ScanError err_;
};

}  // namespace ovpolicy::jsonscan
