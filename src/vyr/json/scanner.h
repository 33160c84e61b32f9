// The JSON-form scanner: source bytes to a complete token list, in one pass.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <string>
#include <string_view>

#include "vyr/json/token.h"
#include "vyr/pos.h"

namespace ovpolicy::vyr::json {

/// Scans a source one token at a time, exactly as `Scan` does, without keeping a list: the
/// parser pulls tokens from it. Tokens are views into the source, which must outlive them.
class Scanner {
 public:
  /// Starts at the first byte of `src`, which begins at `start`.
  Scanner(std::string_view src, vyr::Pos start) : src_(src), pos_(start) {}

  /// Returns the next token; after the first TokenEOF, TokenEOF again at the same place.
  Token Next();

 private:
  std::string_view src_;
  std::size_t i_ = 0;
  vyr::Pos pos_;
  bool stopped_ = false;  // a byte that starts no token was met: only TokenEOF follows
};

/// Scans `src` as if it began at `start` of the named file and returns every token, ending with
/// TokenEOF. Whitespace is space, tab (two columns), line feed and carriage return (no column);
/// outside strings every other byte counts one column, inside strings each grapheme cluster
/// does. The scan stops after the first byte that can start no token (a TokenInvalid of that
/// one byte). It never fails and never recurses; tokens are views into `src`.
TokenList Scan(std::string_view src, std::string filename, vyr::Pos start);

/// Returns the length in bytes of the string token that starts with the quote at `src[at]`, and
/// advances `pos` over it: up to and including the first unescaped quote, up to (excluding) the
/// first byte below 0x20, or to the end of `src`. A backslash and a quote are one column each;
/// other text is one column per grapheme cluster, clusters never reaching past a quote,
/// backslash or control byte.
std::size_t ScanString(std::string_view src, std::size_t at, vyr::Pos& pos);

}  // namespace ovpolicy::vyr::json
