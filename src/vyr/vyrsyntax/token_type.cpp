/*
 * Turns a token kind into the spelling of its enumerator, through a switch whose cases a local
 * macro generates. The views returned point at string literals, so they stay valid for the whole
 * run and own nothing. A value that matches no case leaves the switch and gets a fixed
 * placeholder.
 */
#include "vyr/vyrsyntax/token_type.h"

namespace ovpolicy::vyr::vyrsyntax {

std::string_view TokenTypeName(TokenType type) {
  // There is no `default` label, so a compiler that checks enum switches can report a kind missing
  // from the list.
  switch (type) {
// Label and text come from one identifier and cannot drift apart: TokenEOF expands to a case
// returning "TokenEOF".
#define OVPOLICY_TOKEN_NAME(name) \
  case name: return #name;
    OVPOLICY_TOKEN_NAME(TokenNil)
    OVPOLICY_TOKEN_NAME(TokenNewline)
    OVPOLICY_TOKEN_NAME(TokenBang)
    OVPOLICY_TOKEN_NAME(TokenPercent)
    OVPOLICY_TOKEN_NAME(TokenBitwiseAnd)
    OVPOLICY_TOKEN_NAME(TokenApostrophe)
    OVPOLICY_TOKEN_NAME(TokenOParen)
    OVPOLICY_TOKEN_NAME(TokenCParen)
    OVPOLICY_TOKEN_NAME(TokenStar)
    OVPOLICY_TOKEN_NAME(TokenPlus)
    OVPOLICY_TOKEN_NAME(TokenComma)
    OVPOLICY_TOKEN_NAME(TokenMinus)
    OVPOLICY_TOKEN_NAME(TokenDot)
    OVPOLICY_TOKEN_NAME(TokenSlash)
    OVPOLICY_TOKEN_NAME(TokenColon)
    OVPOLICY_TOKEN_NAME(TokenSemicolon)
    OVPOLICY_TOKEN_NAME(TokenLessThan)
    OVPOLICY_TOKEN_NAME(TokenEqual)
    OVPOLICY_TOKEN_NAME(TokenGreaterThan)
    OVPOLICY_TOKEN_NAME(TokenQuestion)
    OVPOLICY_TOKEN_NAME(TokenComment)
    OVPOLICY_TOKEN_NAME(TokenOHeredoc)
    OVPOLICY_TOKEN_NAME(TokenIdent)
    OVPOLICY_TOKEN_NAME(TokenNumberLit)
    OVPOLICY_TOKEN_NAME(TokenQuotedLit)
    OVPOLICY_TOKEN_NAME(TokenStringLit)
    OVPOLICY_TOKEN_NAME(TokenOBrack)
    OVPOLICY_TOKEN_NAME(TokenCBrack)
    OVPOLICY_TOKEN_NAME(TokenBitwiseXor)
    OVPOLICY_TOKEN_NAME(TokenBacktick)
    OVPOLICY_TOKEN_NAME(TokenCHeredoc)
    OVPOLICY_TOKEN_NAME(TokenOBrace)
    OVPOLICY_TOKEN_NAME(TokenBitwiseOr)
    OVPOLICY_TOKEN_NAME(TokenCBrace)
    OVPOLICY_TOKEN_NAME(TokenBitwiseNot)
    OVPOLICY_TOKEN_NAME(TokenOQuote)
    OVPOLICY_TOKEN_NAME(TokenCQuote)
    OVPOLICY_TOKEN_NAME(TokenTemplateControl)
    OVPOLICY_TOKEN_NAME(TokenEllipsis)
    OVPOLICY_TOKEN_NAME(TokenFatArrow)
    OVPOLICY_TOKEN_NAME(TokenTemplateSeqEnd)
    OVPOLICY_TOKEN_NAME(TokenAnd)
    OVPOLICY_TOKEN_NAME(TokenOr)
    OVPOLICY_TOKEN_NAME(TokenTemplateInterp)
    OVPOLICY_TOKEN_NAME(TokenEqualOp)
    OVPOLICY_TOKEN_NAME(TokenNotEqual)
    OVPOLICY_TOKEN_NAME(TokenLessThanEq)
    OVPOLICY_TOKEN_NAME(TokenGreaterThanEq)
    OVPOLICY_TOKEN_NAME(TokenEOF)
    OVPOLICY_TOKEN_NAME(TokenTabs)
    OVPOLICY_TOKEN_NAME(TokenQuotedNewline)
    OVPOLICY_TOKEN_NAME(TokenStarStar)
    OVPOLICY_TOKEN_NAME(TokenDoubleColon)
    OVPOLICY_TOKEN_NAME(TokenInvalid)
    OVPOLICY_TOKEN_NAME(TokenBadUTF8)
#undef OVPOLICY_TOKEN_NAME
  }
  // Reached for a number between the enumerators, such as 1; the enum's fixed underlying type lets
  // a TokenType hold it.
  return "TokenType(?)";
}

}  // namespace ovpolicy::vyr::vyrsyntax
