/*
 * Skips tokens after a syntax error until parsing can resume. Each move sets the sticky recovery
 * flag and reads through the one shared peeker, so the caller goes on from whatever follows the
 * last token read. Recover counts the depth of one bracket kind, while RecoverAfterBodyItem keeps
 * a stack of mixed openers. Reading the end of the file ends each loop, whatever is still open.
 */
#include "vyr/vyrsyntax/parser.h"

#include <vector>

namespace ovpolicy::vyr::vyrsyntax {

TokenType OppositeBracket(TokenType type) {
  switch (type) {
    case TokenOParen: return TokenCParen;
    case TokenCParen: return TokenOParen;
    case TokenOHeredoc: return TokenCHeredoc;
    case TokenCHeredoc: return TokenOHeredoc;
    case TokenOBrack: return TokenCBrack;
    case TokenCBrack: return TokenOBrack;
    case TokenOBrace: return TokenCBrace;
    case TokenCBrace: return TokenOBrace;
    case TokenOQuote: return TokenCQuote;
    case TokenCQuote: return TokenOQuote;
    case TokenTemplateControl: return TokenTemplateSeqEnd;
    case TokenTemplateInterp: return TokenTemplateSeqEnd;
    // Two openers share this closer, so the way back can name only one; Recover and
    // RecoverAfterBodyItem match TokenTemplateControl themselves.
    case TokenTemplateSeqEnd: return TokenTemplateInterp;
    default: return TokenNil;
  }
}

Token Parser::Recover(TokenType end) {
  const TokenType start = OppositeBracket(end);
  Recovery = true;
  int depth = 0;
  for (;;) {
    Token tok = Read();
    TokenType type = tok.Type;
    if (type == TokenTemplateControl && end == TokenTemplateSeqEnd) type = TokenTemplateInterp;
    if (type == start) {
      ++depth;
    } else if (type == end) {
      // The construct's own opener was read before the call and is not counted: for TokenCParen,
      // `( a ) )` returns at the second `)`.
      if (depth == 0) return tok;
      --depth;
    } else if (type == TokenEOF) {
      return tok;
    }
  }
}

void Parser::RecoverOver(TokenType start) {
  Recovery = true;
  for (;;) {
    Token tok = Read();
    if (tok.Type == start || tok.Type == TokenEOF) break;
  }
  Recover(OppositeBracket(start));
}

void Parser::RecoverAfterBodyItem() {
  Recovery = true;
  std::vector<TokenType> open;
  for (;;) {
    Token tok = Read();
    switch (tok.Type) {
      case TokenNewline:
        if (open.empty()) return;
        break;
      case TokenOParen:
      case TokenOHeredoc:
      case TokenOBrack:
      case TokenOBrace:
      case TokenOQuote:
      case TokenTemplateControl:
      case TokenTemplateInterp: open.push_back(tok.Type); break;
      case TokenCParen:
      case TokenCBrack:
      case TokenCHeredoc:
      case TokenCBrace:
      case TokenCQuote: {
        const TokenType opener = OppositeBracket(tok.Type);
        // Openers left unclosed inside the pair go too: with `{` and `(` open, `}` drops both. A
        // closer without a partner empties the stack.
        while (!open.empty()) {
          TokenType top = open.back();
          open.pop_back();
          if (top == opener) break;
        }
        break;
      }
      case TokenTemplateSeqEnd:
        while (!open.empty()) {
          TokenType top = open.back();
          open.pop_back();
          if (top == TokenTemplateInterp || top == TokenTemplateControl) break;
        }
        break;
      case TokenEOF: return;
      default: break;
    }
  }
}

}  // namespace ovpolicy::vyr::vyrsyntax
