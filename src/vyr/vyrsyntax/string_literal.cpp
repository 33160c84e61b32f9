#include "vyr/vyrsyntax/string_literal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "errors/fatal.h"
#include "unicode/grapheme.h"
#include "unicode/quote.h"
#include "unicode/utf8.h"
#include "vyr/vyrsyntax/parser.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Length of the structural UTF-8 character at i, or 0 for a byte that begins none.
std::size_t CharLen(std::string_view s, std::size_t i) {
  return unicode::StructuralCharLength(s, i);
}

// Moves `pos` over `piece` in grapheme clusters: a cluster starting with CR or LF begins a
// new line, any other adds a column.
void Advance(vyr::Pos& pos, std::string_view piece) {
  std::size_t i = 0;
  while (i < piece.size()) {
    std::size_t j = unicode::NextGraphemeEnd(piece, i);
    char first = piece[i];
    if (first == '\n' || first == '\r') {
      ++pos.Line;
      pos.Column = 1;
    } else {
      ++pos.Column;
    }
    pos.Byte += static_cast<std::int64_t>(j - i);
    i = j;
  }
}

std::uint32_t HexValue(std::string_view digits) {
  std::uint32_t v = 0;
  for (char c : digits) {
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= static_cast<std::uint32_t>(c - 'a' + 10);
    else
      v |= static_cast<std::uint32_t>(c - 'A' + 10);
  }
  return v;
}

// Decodes one backslash unit of a quoted literal into `out`; returns the diagnostic detail,
// empty when the escape is valid.
std::string DecodeEscape(std::string_view unit, std::string& out) {
  if (unit.size() == 1) {
    out.push_back('\\');
    return "Backslash must be followed by an escape sequence selector character.";
  }
  const char sel = unit[1];
  switch (sel) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u':
    case 'U': {
      const std::size_t want = sel == 'u' ? 4 : 8;
      if (unit.size() - 2 < want) {
        out.append(unit);
        return sel == 'u' ? "The \\u escape sequence must be followed by four hexadecimal digits."
                          : "The \\U escape sequence must be followed by eight hexadecimal digits.";
      }
      std::uint32_t cp = HexValue(unit.substr(2));
      if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        out.append(unit);
        char buf[64];
        std::snprintf(buf, sizeof buf, "Cannot encode character U+%04x in UTF-8.", cp);
        return buf;
      }
      unicode::AppendUtf8(out, static_cast<char32_t>(cp));
      return {};
    }
    default:
      out.append(unit.substr(1));
      return "The symbol " + unicode::Quote(unit.substr(1)) +
             " is not a valid escape sequence selector.";
  }
}

}  // namespace

namespace {

// The bytes that start a unit rather than continuing a plain run: "$", "%", the line-ending
// bytes and, in quoted literals ([1]), the backslash.
struct UnitStarts {
  bool starts[2][256] = {};
  constexpr UnitStarts() {
    for (int q = 0; q < 2; ++q) {
      for (const unsigned char c : {'$', '%', '\n', '\r'}) starts[q][c] = true;
    }
    starts[1][static_cast<unsigned char>('\\')] = true;
  }
};
constexpr UnitStarts kUnitStarts;

// Reports whether `c` starts a unit rather than continuing a plain run.
bool StartsUnit(char c, bool quoted) {
  return kUnitStarts.starts[quoted ? 1 : 0][static_cast<unsigned char>(c)];
}

// Calls `fn(offset, length)` for each plain run and unit of `b`, in order (see ScanStringLit).
template <class Fn>
void ForEachStringLitPiece(std::string_view b, bool quoted, Fn&& fn) {
  std::size_t plain = 0;
  std::size_t i = 0;
  auto unit = [&](std::size_t len) {
    if (i > plain) fn(plain, i - plain);
    fn(i, len);
    i += len;
    plain = i;
  };
  while (i < b.size()) {
    const char c = b[i];
    if (!StartsUnit(c, quoted)) {
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= b.size()) {
        unit(1);
      } else if (b[i + 1] == 'u' || b[i + 1] == 'U') {
        const std::size_t max = b[i + 1] == 'u' ? 4 : 8;
        std::size_t j = i + 2;
        while (j < b.size() && j - (i + 2) < max && IsHex(b[j])) ++j;
        unit(j - i);
      } else {
        std::size_t l = CharLen(b, i + 1);
        unit(l == 0 ? 1 : 1 + l);
      }
    } else if (c == '$' || c == '%') {
      std::size_t j = i + 1;
      if (j < b.size() && b[j] == c) {
        ++j;
        if (j < b.size() && b[j] == '{') ++j;
      }
      unit(j - i);
    } else if (c == '\n') {
      unit(1);
    } else {
      unit(i + 1 < b.size() && b[i + 1] == '\n' ? 2 : 1);  // CR
    }
  }
  if (i > plain) fn(plain, i - plain);
}

// Reports whether `b` holds no byte that starts a unit, so that it stands for itself.
bool AllPlain(std::string_view b, bool quoted) {
  const bool* starts = kUnitStarts.starts[quoted ? 1 : 0];
  for (const char c : b) {
    if (starts[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string_view> ScanStringLit(std::string_view b, bool quoted) {
  std::vector<std::string_view> pieces;
  ForEachStringLitPiece(
      b, quoted, [&](std::size_t at, std::size_t len) { pieces.push_back(b.substr(at, len)); });
  return pieces;
}

StringLiteral ParseStringLiteralToken(const Token& token, const TokenSource& source) {
  if (token.Type != TokenQuotedLit && token.Type != TokenStringLit) {
    errors::Fatal(
        "ParseStringLiteralToken can only be used with TokenStringLit and TokenQuotedLit tokens");
  }
  const bool quoted = token.Type == TokenQuotedLit;
  StringLiteral result;
  const std::string_view bytes = source.Bytes(token);
  if (AllPlain(bytes, quoted)) {
    result.Text.assign(bytes);
    return result;
  }
  result.Text.reserve(bytes.size());
  // Positions are only needed for a diagnostic, so they are found then: `pos` stands at
  // `posAt` bytes into the token and only moves forward.
  vyr::Pos pos = source.Start(token);
  std::size_t posAt = 0;
  ForEachStringLitPiece(bytes, quoted, [&](std::size_t at, std::size_t len) {
    const std::string_view piece = bytes.substr(at, len);
    const char first = piece[0];
    if (first == '$' || first == '%') {
      if (piece.size() == 3) {
        result.Text.push_back(first);
        result.Text.push_back('{');
      } else {
        result.Text.append(piece);
      }
    } else if (quoted && first == '\\') {
      std::string detail = DecodeEscape(piece, result.Text);
      if (!detail.empty()) {
        // Piece by piece, as a cluster never spans two pieces; the pieces of the bytes since
        // `posAt` (a piece boundary) are the ones found before.
        const std::string_view skipped = bytes.substr(posAt, at - posAt);
        ForEachStringLitPiece(skipped, quoted, [&](std::size_t o, std::size_t l) {
          Advance(pos, skipped.substr(o, l));
        });
        const vyr::Pos start = pos;
        Advance(pos, piece);
        posAt = at + len;
        result.Diags.Append(vyr::MakeDiagnostic(vyr::DiagError, "Invalid escape sequence",
                                                std::move(detail),
                                                vyr::Range{source.Filename, start, pos}));
      }
    } else {
      result.Text.append(piece);
    }
  });
  return result;
}

bool IsPlainStringLiteral(const Token& token, const TokenSource& source) {
  return AllPlain(source.Bytes(token), token.Type == TokenQuotedLit);
}

QuotedStringLiteral Parser::ParseQuotedStringLiteral() {
  QuotedStringLiteral result;
  Token open = Read();
  if (open.Type != TokenOQuote) {
    result.Range = RangeOf(open);
    result.Diags.Append(vyr::MakeDiagnostic(vyr::DiagError, "Invalid string literal",
                                            "A quoted string is required here.", RangeOf(open)));
    return result;
  }
  // The usual label: one literal without escapes or sequences between the quotes, whose text
  // is its bytes (no token is hidden inside quotes, so the two come next in the list).
  const Token* lit = Peeker->RawAhead(0);
  const Token* close = Peeker->RawAhead(1);
  if (lit != nullptr && close != nullptr && lit->Type == TokenQuotedLit &&
      close->Type == TokenCQuote && IsPlainStringLiteral(*lit, Peeker->Source())) {
    result.Text.assign(Peeker->Source().Bytes(*lit));
    const vyr::Range openRange = RangeOf(open);
    result.Range = vyr::Range{openRange.Filename, openRange.Start, RangeOf(*close).End};
    Skip();
    Skip();
    return result;
  }
  vyr::Range closing;
  for (;;) {
    Token tok = Read();
    if (tok.Type == TokenQuotedLit) {
      StringLiteral lit = ParseStringLiteralToken(tok, Peeker->Source());
      result.Text += lit.Text;
      result.Diags.Extend(lit.Diags);
      continue;
    }
    if (tok.Type == TokenCQuote) {
      closing = RangeOf(tok);
      break;
    }
    if (tok.Type == TokenTemplateInterp || tok.Type == TokenTemplateControl) {
      const std::string sign = tok.Type == TokenTemplateInterp ? "$" : "%";
      result.Diags.Append(vyr::MakeDiagnostic(
          vyr::DiagError, "Invalid string literal",
          "Template sequences are not allowed in this string. To include a literal " +
              unicode::Quote(sign) + ", double it (as \"" + sign + sign + "\") to escape it.",
          RangeOf(tok), vyr::RangeBetween(RangeOf(open), RangeOf(tok))));
      result.Text += sign + "{ ... }";
      Recover(TokenTemplateSeqEnd);
      continue;
    }
    if (tok.Type == TokenEOF) {
      result.Diags.Append(
          vyr::MakeDiagnostic(vyr::DiagError, "Unterminated string literal",
                              "Unable to find the closing quote mark before the end of the file.",
                              RangeOf(tok), vyr::RangeBetween(RangeOf(open), RangeOf(tok))));
      closing = RangeOf(tok);
      break;
    }
    result.Diags.Append(vyr::MakeDiagnostic(
        vyr::DiagError, "Invalid string literal", "This item is not valid in a string literal.",
        RangeOf(tok), vyr::RangeBetween(RangeOf(open), RangeOf(tok))));
    Recover(TokenCQuote);
    closing = RangeOf(tok);
    break;
  }
  result.Range = vyr::Range{RangeOf(open).Filename, RangeOf(open).Start, closing.End};
  return result;
}

}  // namespace ovpolicy::vyr::vyrsyntax
