// Tokens of the native syntax and the reserved words compared against identifier tokens.
#pragma once

// Thread-safety: immutable; safe to share.

#include <cstdint>
#include <string_view>
#include <vector>

#include "arena/huge_pages.h"
#include "vyr/filename.h"
#include "vyr/pos.h"
#include "vyr/range.h"
#include "vyr/vyrsyntax/token_type.h"

namespace ovpolicy::vyr::vyrsyntax {

/// One token, as the scanner writes it once: where its bytes are in the scanned text, its kind
/// and the lines and columns it starts and ends at (the scanner knows both as it passes over
/// the bytes). Its bytes and range come from the `TokenSource` of the scan.
struct Token {
  std::uint32_t Offset = 0;  // of the first byte, from the start of the scanned text
  std::uint32_t Length = 0;
  TokenType Type = TokenNil;
  std::int32_t Line = 0;
  std::int32_t Column = 0;
  std::int32_t EndLine = 0;  // where the token's last byte ends (see AdvanceLineColumn)
  std::int32_t EndColumn = 0;
};

/// A list of tokens. A long one is written into huge pages, which the kernel backs with far
/// fewer page faults than it needs for ordinary ones.
using TokenVector = std::vector<Token, arena::HugePageAllocator<Token>>;

/// The text a list of tokens was scanned from, which turns a token into its bytes and range.
/// A small value; the text itself must outlive it.
struct TokenSource {
  std::string_view Text;  // as given to the scanner, a leading byte-order mark included
  vyr::FileName Filename;
  std::int32_t Base = 0;       // the byte offset of the first byte of `Text`
  std::int32_t StartLine = 1;  // the line and column of the first byte of `Text`
  std::int32_t StartColumn = 1;

  /// The token's bytes, a view into `Text`. A newline that stands for a line comment (as the
  /// peeker shows one) is the comment's final line feed.
  std::string_view Bytes(const Token& t) const {
    std::string_view b = Text.substr(t.Offset, t.Length);
    if (t.Type == TokenNewline && !b.empty() && b[0] != '\n' && b[0] != '\r')
      b.remove_prefix(b.size() - 1);
    return b;
  }
  /// Where the token starts.
  vyr::Pos Start(const Token& t) const {
    return vyr::Pos(t.Line, t.Column, static_cast<std::int64_t>(Base) + t.Offset);
  }
  /// Where the token ends: its start moved over its bytes, one column per grapheme cluster.
  vyr::Pos End(const Token& t) const {
    return vyr::Pos(t.EndLine, t.EndColumn, static_cast<std::int64_t>(Base) + t.Offset + t.Length);
  }
  /// The token's source range.
  vyr::Range Range(const Token& t) const { return vyr::Range{Filename, Start(t), End(t)}; }
};

/// Moves `line` and `column` over `bytes`: a line break (LF or CR LF) starts the next line at
/// column 1, every other extended grapheme cluster is one column.
void AdvanceLineColumn(std::string_view bytes, std::int64_t& line, std::int64_t& column);

/// A reserved word; the scanner does not reserve it, the parsers compare identifiers with it.
struct Keyword {
  std::string_view Bytes;

  /// Reports whether `token` (of `source`) is an identifier whose bytes equal the keyword
  /// exactly.
  bool TokenMatches(const Token& token, const TokenSource& source) const {
    return token.Type == TokenIdent && token.Length == Bytes.size() && source.Bytes(token) == Bytes;
  }
};

/// The six keywords of the native syntax.
inline constexpr Keyword forKeyword{"for"};
inline constexpr Keyword inKeyword{"in"};
inline constexpr Keyword ifKeyword{"if"};
inline constexpr Keyword elseKeyword{"else"};
inline constexpr Keyword endifKeyword{"endif"};
inline constexpr Keyword endforKeyword{"endfor"};

}  // namespace ovpolicy::vyr::vyrsyntax
