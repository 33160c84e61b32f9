// Token kinds of the native syntax, each numbered by the code point of its mnemonic character.
#pragma once

// Thread-safety: immutable; safe to share.

#include <cstdint>
#include <string_view>

namespace ovpolicy::vyr::vyrsyntax {

/// The kind of a token; the value is the code point of the kind's mnemonic character.
enum TokenType : std::int32_t {
  TokenNil = 0,
  TokenNewline = '\n',
  TokenBang = '!',
  TokenPercent = '%',
  TokenBitwiseAnd = '&',
  TokenApostrophe = '\'',
  TokenOParen = '(',
  TokenCParen = ')',
  TokenStar = '*',
  TokenPlus = '+',
  TokenComma = ',',
  TokenMinus = '-',
  TokenDot = '.',
  TokenSlash = '/',
  TokenColon = ':',
  TokenSemicolon = ';',
  TokenLessThan = '<',
  TokenEqual = '=',
  TokenGreaterThan = '>',
  TokenQuestion = '?',
  TokenComment = 'C',
  TokenOHeredoc = 'H',
  TokenIdent = 'I',
  TokenNumberLit = 'N',
  TokenQuotedLit = 'Q',
  TokenStringLit = 'S',
  TokenOBrack = '[',
  TokenCBrack = ']',
  TokenBitwiseXor = '^',
  TokenBacktick = '`',
  TokenCHeredoc = 'h',
  TokenOBrace = '{',
  TokenBitwiseOr = '|',
  TokenCBrace = '}',
  TokenBitwiseNot = '~',
  TokenOQuote = 0x00AB,
  TokenCQuote = 0x00BB,
  TokenTemplateControl = 0x03BB,
  TokenEllipsis = 0x2026,
  TokenFatArrow = 0x21D2,
  TokenTemplateSeqEnd = 0x220E,
  TokenAnd = 0x2227,
  TokenOr = 0x2228,
  TokenTemplateInterp = 0x222B,
  TokenEqualOp = 0x2254,
  TokenNotEqual = 0x2260,
  TokenLessThanEq = 0x2264,
  TokenGreaterThanEq = 0x2265,
  TokenEOF = 0x2404,
  TokenTabs = 0x2409,
  TokenQuotedNewline = 0x2424,
  TokenStarStar = 0x279A,
  TokenDoubleColon = 0x2E2C,
  TokenInvalid = 0xFFFD,
  TokenBadUTF8 = 0x1F4A9,
};

/// Returns the name of a token kind ("TokenIdent", "TokenEOF", ...); "TokenType(?)" for a
/// number that names no kind.
std::string_view TokenTypeName(TokenType type);

}  // namespace ovpolicy::vyr::vyrsyntax
