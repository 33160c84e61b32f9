// Tokens of the JSON form.
#pragma once

// Thread-safety: immutable; safe to share.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "arena/huge_pages.h"
#include "vyr/filename.h"
#include "vyr/pos.h"
#include "vyr/range.h"

namespace ovpolicy::vyr::json {

/// The kind of a token; the value is the code point of the kind's mnemonic character.
enum TokenType : std::int32_t {
  TokenInvalid = 0,  // one byte that can start no token
  TokenComma = ',',
  TokenColon = ':',
  TokenEquals = '=',
  TokenKeyword = 'K',  // a letter followed by letters and underscores
  TokenNumber = 'N',   // a run of number characters, not checked by the scanner
  TokenString = 'S',   // a double-quoted string, quotes included (the closing one may be absent)
  TokenBrackO = '[',
  TokenBrackC = ']',
  TokenBraceO = '{',
  TokenBraceC = '}',
  TokenEOF = 0x2404,  // end of input, zero width
};

/// Returns the kind's name as written in code ("TokenComma", "TokenEOF", ...), or
/// "TokenType(N)" for a value that is no kind.
std::string TokenTypeName(TokenType type);

/// One token: its kind, its bytes (a view into the scanned source, which must outlive the token;
/// empty for TokenEOF) and where it starts and ends. The file name is kept once, by the list.
struct Token {
  TokenType Type = TokenInvalid;
  std::string_view Bytes;
  vyr::Pos Start;
  vyr::Pos End;

  /// Returns the token's range in the named file.
  vyr::Range RangeIn(const vyr::FileName& filename) const {
    return vyr::Range{filename, Start, End};
  }
};

/// The scanner's result: every token of a source in order, always ending with one TokenEOF.
/// A long list lives in huge pages (see arena::HugePageAllocator).
struct TokenList {
  vyr::FileName Filename;  // interned once, so that each range costs a pointer copy
  std::vector<Token, arena::HugePageAllocator<Token>> Tokens;

  /// Returns the range of `token` (a token of this list) with the list's file name.
  vyr::Range RangeOf(const Token& token) const { return token.RangeIn(Filename); }
};

}  // namespace ovpolicy::vyr::json
