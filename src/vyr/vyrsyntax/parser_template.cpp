// Templates: the flat token list with strip markers, flush-heredoc indentation and literal
// melding, then the nested structure of `if` and `for` directives.
#include <array>
#include <cstdlib>
#include <limits>

#include "errors/fatal.h"
#include "unicode/grapheme.h"
#include "unicode/quote.h"
#include "unicode/suggest.h"
#include "unicode/utf8.h"
#include "value/value.h"
#include "vyr/vyrsyntax/string_literal.h"
#include "vyr/vyrsyntax/tree_parser.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// The White_Space property.
bool IsWhiteSpace(std::int32_t c) {
  // The second row starts the wider ranges, and a negative code point matches none of these tests,
  // so it counts as visible text.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The byte length of the leading white space of `text`.
std::size_t LeadingSpace(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto d = unicode::DecodeAt(text, i);
    // The walk goes by code point rather than by byte, since white space such as U+3000 takes
    // three bytes in UTF-8. A negative code point ends the run like visible text does, so nothing
    // at or after it is trimmed.
    if (d.Codepoint < 0 || !IsWhiteSpace(d.Codepoint)) break;
    i += d.Length;
  }
  return i;
}

void TrimLeft(std::string& text) { text.erase(0, LeadingSpace(text)); }

// Walks forward and remembers in `keep` the end of the last code point that is not white space,
// then cuts there. For "a b  ", `keep` goes 1, 1, 3, 3, 3 and the result is "a b"; text that is
// all white space leaves `keep` at 0 and becomes empty.
void TrimRight(std::string& text) {
  std::size_t keep = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    auto d = unicode::DecodeAt(text, i);
    i += d.Length;
    if (d.Codepoint < 0 || !IsWhiteSpace(d.Codepoint)) keep = i;
  }
  text.resize(keep);
}

// Empty text counts as all white space, so a caller that must tell the two apart has to test for
// emptiness itself.
bool IsAllWhiteSpace(std::string_view text) { return LeadingSpace(text) == text.size(); }

// A zero-width range at `p`, for literals that the parser makes up and that have no source text of
// their own.
vyr::Range PointAt(const vyr::Range& r, const vyr::Pos& p) { return vyr::Range{r.Filename, p, p}; }

const char* EndCtrlName(TemplateToken::EndCtrlType t) {
  switch (t) {
    case TemplateToken::EndCtrlType::Endif: return "endif";
    case TemplateToken::EndCtrlType::Else: return "else";
    case TemplateToken::EndCtrlType::Endfor: return "endfor";
  }
  errors::Fatal("invalid templateEndCtrlType");
}

}  // namespace

// The second stage: turns the flat token list into expressions.
class TemplateStructureParser {
 public:
  // Both references must outlive this object, and the token list must not grow or shrink while it
  // runs: the directive methods hold references to their opening tokens across nested calls.
  TemplateStructureParser(TreeParser& owner, TemplateParts& parts) : owner_(owner), parts_(parts) {}

  ExprList ParseRoot(vyr::Diagnostics& diags) {
    // The loop ends because each ParseExpr call reads at least one token, even when it reports an
    // error, and the list is closed by an End token.
    std::vector<ExprPtr> exprs = owner_.TakeExprScratch();
    while (Peek().Kind != TemplateToken::Kind::End) exprs.push_back(ParseExpr(diags));
    return owner_.KeepExprs(exprs);
  }

 private:
  const TemplateToken& Peek() const { return parts_.Tokens[pos_]; }
  const TemplateToken& Read() {
    const TemplateToken& t = parts_.Tokens[pos_];
    // End is handed out again and again without moving on, so `pos_` stays inside the list and
    // each enclosing directive can see End for itself.
    if (t.Kind != TemplateToken::Kind::End) ++pos_;
    return t;
  }

  template <class T, class... Args>
  std::shared_ptr<T> MakeNode(Args&&... args) {
    return owner_.MakeNode<T>(std::forward<Args>(args)...);
  }
  // The result for a directive that failed: an expression of unknown value, so that callers get a
  // real node and can go on collecting parts.
  ExprPtr Unknown(const vyr::Range& r) {
    return MakeNode<LiteralValueExpr>(value::DynamicVal(), r);
  }

  ExprPtr ParseExpr(vyr::Diagnostics& diags) {
    const TemplateToken& t = Peek();
    switch (t.Kind) {
      case TemplateToken::Kind::For:
      case TemplateToken::Kind::If: return ParseDirective(diags);
      // The pointer is copied out of the token, which stays intact for the passthru test that
      // ParseTemplateInner makes afterwards.
      case TemplateToken::Kind::Interp: return Read().Expr;
      case TemplateToken::Kind::Literal: {
        const TemplateToken& lit = Read();
        return MakeNode<LiteralValueExpr>(owner_.literals_.Get(lit.Val), lit.SrcRange);
      }
      // ParseIf and ParseFor take closing and `else` markers before they call this method, so one
      // that arrives here stands at the root with no directive open.
      case TemplateToken::Kind::EndCtrl: {
        const TemplateToken& end = Read();
        diags.Append(
            ErrorDiag(std::string("Unexpected ") + EndCtrlName(end.CtrlType) + " directive",
                      "The control directives within this template are unbalanced.", end.SrcRange));
        return Unknown(end.SrcRange);
      }
      // Callers test for End before calling, so reaching it here is a programming error and not a
      // mistake in the template.
      case TemplateToken::Kind::End: break;
    }
    errors::Fatal("unhandled template token type");
  }

  // An `if` or `for` directive, guarded against nesting deeper than the limit: a directive
  // that would be too deep is skipped with its nested directives, without recursion.
  ExprPtr ParseDirective(vyr::Diagnostics& diags) {
    const TemplateToken& open = Peek();
    if (!owner_.EnterNesting(open.SrcRange, diags)) {
      // The opening token has only been peeked at, so the loop reads it first and takes `depth` to
      // 1. For if, for, endfor, endif the depth goes 1, 2, 1, 0 and the skip stops after the
      // endif. An `else` leaves the depth alone, and either closer ends either kind of directive,
      // as pairing is not checked here.
      int depth = 0;
      while (true) {
        const TemplateToken& t = Read();
        if (t.Kind == TemplateToken::Kind::If || t.Kind == TemplateToken::Kind::For) {
          ++depth;
        } else if (t.Kind == TemplateToken::Kind::EndCtrl &&
                   t.CtrlType != TemplateToken::EndCtrlType::Else) {
          if (--depth == 0) break;
        } else if (t.Kind == TemplateToken::Kind::End) {
          // End is not consumed by Read, so without this break an unclosed directive would loop
          // forever.
          break;
        }
      }
      return Unknown(open.SrcRange);
    }
    ExprPtr e = open.Kind == TemplateToken::Kind::If ? ParseIf(diags) : ParseFor(diags);
    // Pairs with the EnterNesting that succeeded above; the skipping path returns before it, as
    // that level was refused.
    owner_.LeaveNesting();
    return e;
  }

  // A template of `exprs` (a scratch list, which goes back to the pool).
  ExprPtr Branch(std::vector<ExprPtr>& exprs) {
    // Needs at least one expression, which is why callers add an empty literal to an empty body.
    // The range is taken first, because KeepExprs takes the list over.
    const NodeRange r = owner_.Between(owner_.SpanOf(*exprs.front()), owner_.SpanOf(*exprs.back()));
    return MakeNode<TemplateExpr>(owner_.KeepExprs(exprs), r);
  }

  // Collects parts into one of two lists until the matching endif. On a wrong marker the whole
  // directive becomes an unknown value, and the tokens after that marker are left to the enclosing
  // level.
  ExprPtr ParseIf(vyr::Diagnostics& diags) {
    const TemplateToken& open = Read();
    if (open.Kind != TemplateToken::Kind::If)
      errors::Fatal("parseIf called with peeker not pointing at if token");
    std::vector<ExprPtr> trueExprs = owner_.TakeExprScratch();
    std::vector<ExprPtr> falseExprs = owner_.TakeExprScratch();
    bool inElse = false;
    vyr::Range closeRange;
    while (true) {
      const TemplateToken& t = Peek();
      // End stays unread, so every directive still open reports its own missing closer, innermost
      // first: an `if` holding an unclosed `for` gives one error for the `for` and then one for
      // the `if`.
      if (t.Kind == TemplateToken::Kind::End) {
        diags.Append(ErrorDiag("Unexpected end of template",
                               "The if directive at " + open.SrcRange.String() +
                                   " is missing its corresponding endif directive.",
                               t.SrcRange));
        return Unknown(t.SrcRange);
      }
      if (t.Kind == TemplateToken::Kind::EndCtrl) {
        const TemplateToken& end = Read();
        if (end.CtrlType == TemplateToken::EndCtrlType::Else) {
          // The first `else` just switches the list that later parts go to; a second one ends the
          // directive with an error.
          if (!inElse) {
            inElse = true;
            continue;
          }
          diags.Append(ErrorDiag(
              "Unexpected else directive",
              "Already in the else clause for the if started at " + open.SrcRange.String() + ".",
              end.SrcRange));
          return Unknown(end.SrcRange);
        }
        if (end.CtrlType == TemplateToken::EndCtrlType::Endif) {
          closeRange = end.SrcRange;
          break;
        }
        diags.Append(ErrorDiag(
            "Unexpected endfor directive",
            "Expecting an endif directive for the if started at " + open.SrcRange.String() + ".",
            end.SrcRange));
        return Unknown(end.SrcRange);
      }
      (inElse ? falseExprs : trueExprs).push_back(ParseExpr(diags));
    }
    // An empty branch gives an empty string, placed right after the opening marker.
    if (trueExprs.empty()) {
      trueExprs.push_back(MakeNode<LiteralValueExpr>(value::StringVal(""),
                                                     PointAt(open.SrcRange, open.SrcRange.End)));
    }
    // This covers both an empty `else` clause and no `else` at all: "%{ if c }x%{ endif }" gives
    // "x" or "". The made-up literal sits just before the closing marker.
    if (falseExprs.empty()) {
      falseExprs.push_back(
          MakeNode<LiteralValueExpr>(value::StringVal(""), PointAt(closeRange, closeRange.Start)));
    }
    return MakeNode<ConditionalExpr>(open.Expr, Branch(trueExprs), Branch(falseExprs),
                                     RangeBetween(open.SrcRange, closeRange));
  }

  // Works as ParseIf does but with a single body list, so any `else` or `endif` at this level is
  // an error that ends the directive.
  ExprPtr ParseFor(vyr::Diagnostics& diags) {
    const TemplateToken& open = Read();
    if (open.Kind != TemplateToken::Kind::For)
      errors::Fatal("parseFor called with peeker not pointing at for token");
    std::vector<ExprPtr> body = owner_.TakeExprScratch();
    vyr::Range closeRange;
    while (true) {
      const TemplateToken& t = Peek();
      if (t.Kind == TemplateToken::Kind::End) {
        diags.Append(ErrorDiag("Unexpected end of template",
                               "The for directive at " + open.SrcRange.String() +
                                   " is missing its corresponding endfor directive.",
                               t.SrcRange));
        return Unknown(t.SrcRange);
      }
      if (t.Kind == TemplateToken::Kind::EndCtrl) {
        const TemplateToken& end = Read();
        if (end.CtrlType == TemplateToken::EndCtrlType::Else) {
          diags.Append(ErrorDiag("Unexpected else directive",
                                 "An else clause is not expected for a for directive.",
                                 end.SrcRange));
          return Unknown(end.SrcRange);
        }
        if (end.CtrlType == TemplateToken::EndCtrlType::Endif) {
          diags.Append(ErrorDiag("Unexpected endif directive",
                                 "Expecting an endfor directive corresponding to the for directive "
                                 "at " +
                                     open.SrcRange.String() + ".",
                                 end.SrcRange));
          return Unknown(end.SrcRange);
        }
        // The other two closers have returned above, so this one is an endfor.
        closeRange = end.SrcRange;
        break;
      }
      body.push_back(ParseExpr(diags));
    }
    // A loop with nothing in its body gives an empty string for each element, and Branch gets the
    // one expression it needs.
    if (body.empty()) {
      body.push_back(MakeNode<LiteralValueExpr>(value::StringVal(""),
                                                PointAt(open.SrcRange, open.SrcRange.End)));
    }
    // The node is built in steps, so UpdateNestingDepth has to come after both the collection and
    // the body are set. KeyVar is the first of two names; a directive with one name sets ValVar
    // alone.
    auto node = owner_.New<ForExpr>(open.KeyVar, open.ValVar);
    node->CollExpr = open.Expr;
    node->ValExpr = Branch(body);
    node->SrcSpan = owner_.Pack(RangeBetween(open.SrcRange, closeRange));
    node->OpenSpan = owner_.Pack(open.SrcRange);
    node->CloseSpan = owner_.Pack(closeRange);
    node->UpdateNestingDepth();
    return MakeNode<TemplateJoinExpr>(node);
  }

  TreeParser& owner_;
  TemplateParts& parts_;
  // Index of the next unread token, moved by Read alone and at most as far as the End token.
  std::size_t pos_ = 0;
};

ExprResult TreeParser::ParseTemplate(TokenType end, bool flushHeredoc) {
  InnerTemplate inner = ParseTemplateInner(end, flushHeredoc);
  // A template that is one interpolation and nothing else, such as "${x}", gets a wrapper around
  // that expression; "a${x}" becomes an ordinary template of two parts.
  if (inner.Passthru) {
    return {MakeNode<TemplateWrapExpr>(inner.Exprs.front(), inner.SrcRange),
            std::move(inner.Diags)};
  }
  return {MakeNode<TemplateExpr>(std::move(inner.Exprs), inner.SrcRange), std::move(inner.Diags)};
}

// The order of the stages matters. Strip markers act while the tokens are gathered, so flushing
// sees the text they leave. Flushing finds line starts by literals that end in a newline, so it
// must run before melding joins those literals and hides the line breaks. The structure stage
// comes last and makes one node per remaining literal.
TreeParser::InnerTemplate TreeParser::ParseTemplateInner(TokenType end, bool flushHeredoc) {
  InnerTemplate out;
  TemplateParts parts;
  // Spare lists form a stack because an interpolation can hold another template, which then needs
  // a list of its own while this one is in use.
  if (!spareTemplateTokens_.empty()) {
    parts.Tokens = std::move(spareTemplateTokens_.back());
    spareTemplateTokens_.pop_back();
  } else {
    parts.Tokens.reserve(4);  // a literal, an interpolation's opener, its expression, its closer
  }
  ParseTemplateParts(end, out.Diags, parts);
  if (flushHeredoc) FlushHeredocTemplateParts(parts);
  MeldConsecutiveStringLiterals(parts);
  TemplateStructureParser structure(*this, parts);
  out.Exprs = structure.ParseRoot(out.Diags);
  // Two tokens mean the interpolation and End. A literal that a strip marker has emptied still
  // counts: " ${~ x}" leaves an empty literal, the interpolation and End, three tokens, so it is
  // not a passthru.
  out.Passthru =
      parts.Tokens.size() == 2 && parts.Tokens.front().Kind == TemplateToken::Kind::Interp;
  if (out.Passthru && out.Exprs.size() != 1) errors::Fatal("passthru set with len(exprs) != 1");
  out.SrcRange = parts.SrcRange;
  // Clearing drops the tokens and the expressions they hold but keeps the capacity for the next
  // template.
  parts.Tokens.clear();
  spareTemplateTokens_.push_back(std::move(parts.Tokens));
  return out;
}

// Reads up to and including the `end` marker. On return the list holds at least one content token
// followed by exactly one End token, which the structure parser relies on.
void TreeParser::ParseTemplateParts(TokenType end, vyr::Diagnostics& diags, TemplateParts& parts) {
  vyr::Range startRange = p_.RangeOf(p_.Peek());
  vyr::Range endRange;
  // `stripNext` is set by a "~}" closer and used up by a literal directly after it; `canStripPrev`
  // holds only while the last thing read was a literal. In "${a ~}${b} c" the closer of the second
  // interpolation resets `stripNext`, so " c" keeps its space.
  bool stripNext = false;
  bool canStripPrev = false;
  auto& tokens = parts.Tokens;
  auto stripBefore = [&](const Token& opener) {
    // The plain openers are two bytes long; the stripping forms "${~" and "%{~" have the tilde as
    // their third byte.
    if (canStripPrev && p_.BytesOf(opener).size() == 3 && p_.BytesOf(opener)[2] == '~' &&
        !tokens.empty() && tokens.back().Kind == TemplateToken::Kind::Literal) {
      TrimRight(tokens.back().Val);
    }
  };

  while (true) {
    Token next = p_.Read();
    if (next.Type == end) {
      endRange = p_.RangeOf(next);
      break;
    }
    if (next.Type == TokenQuotedLit || next.Type == TokenStringLit) {
      StringLiteral lit = ParseStringLiteralToken(next, p_.Peeker->Source());
      diags.Extend(lit.Diags);
      // One literal token is trimmed, not all the text up to the next sequence: if "\n" and "  b"
      // come as separate tokens, a "~}" before them empties the first and leaves the second alone.
      // The token's range still covers its full source.
      if (stripNext) TrimLeft(lit.Text);
      TemplateToken& t = tokens.emplace_back();
      t.Kind = TemplateToken::Kind::Literal;
      t.Val = std::move(lit.Text);
      t.SrcRange = p_.RangeOf(next);
      canStripPrev = true;
      stripNext = false;
      continue;
    }
    if (next.Type == TokenTemplateInterp) {
      stripBefore(next);
      // Nothing has been pushed yet at this point, so the early exit skips to the closer without
      // popping, and the sequence adds no token.
      if (!EnterNesting(next, diags)) {
        p_.Recover(TokenTemplateSeqEnd);
        stripNext = canStripPrev = false;
        continue;
      }
      // Newlines inside the braces do not count, so an expression may span lines. The closer is
      // peeked at while this mode still holds, and every way out below must pop it.
      p_.PushIncludeNewlines(false);
      ExprResult expr = ParseTernaryConditional();
      diags.Extend(expr.Diags);
      Token close = p_.Peek();
      if (close.Type == TokenTemplateSeqEnd) {
        p_.Skip();
        stripNext = p_.BytesOf(close).size() == 2 && p_.BytesOf(close)[0] == '~';
      } else {
        // In recovery an error has already been reported, and a second message about the same
        // place would only add noise.
        if (!p_.Recovery) {
          // Shell text such as "${name:-x}" ends up here: `name` parses as the expression and the
          // colon is left over.
          if (close.Type == TokenColon) {
            diags.Append(ErrorDiag(
                "Extra characters after interpolation expression",
                "Template interpolation doesn't expect a colon at this location. Did you intend "
                "this to be a literal sequence to be processed as part of another language? If "
                "so, you can escape it by starting with \"$${\" instead of just \"${\".",
                p_.RangeOf(close), RangeBetween(startRange, p_.RangeOf(close))));
          } else if (close.Type == TokenEOF) {
            diags.Append(ErrorDiag("Unclosed template interpolation sequence",
                                   "There is no closing brace for this interpolation sequence "
                                   "before the end of the file. This might be caused by incorrect "
                                   "nesting inside the given expression.",
                                   startRange));
          } else if ((close.Type == TokenOQuote || close.Type == TokenCQuote) &&
                     end == TokenCQuote) {
            // A stray quote means an unclosed brace only when the template itself is quoted;
            // within a heredoc it gets the general message below.
            diags.Append(ErrorDiag("Unclosed template interpolation sequence",
                                   "There is no closing brace for this interpolation sequence "
                                   "before the end of the quoted template. This might be caused by "
                                   "incorrect nesting inside the given expression.",
                                   startRange));
          } else {
            diags.Append(ErrorDiag(
                "Extra characters after interpolation expression",
                "Expected a closing brace to end the interpolation expression, but found extra "
                "characters.\n\nThis can happen when you include interpolation syntax for another "
                "language, such as shell scripting, but forget to escape the interpolation start "
                "token. If this is an embedded sequence for another language, escape it by "
                "starting with \"$${\" instead of just \"${\".",
                p_.RangeOf(close), RangeBetween(startRange, p_.RangeOf(close))));
          }
        }
        p_.Recover(TokenTemplateSeqEnd);
        stripNext = false;
      }
      p_.PopIncludeNewlines();
      LeaveNesting();
      // The token is added even after an error, so the template keeps a part for this sequence.
      // Its range then ends at the unexpected token, not at the closer that recovery found.
      TemplateToken& t = tokens.emplace_back();
      t.Kind = TemplateToken::Kind::Interp;
      t.Expr = std::move(expr.Expr);
      t.SrcRange = RangeBetween(p_.RangeOf(next), p_.RangeOf(close));
      canStripPrev = false;
      continue;
    }
    if (next.Type == TokenTemplateControl) {
      stripBefore(next);
      if (!EnterNesting(next, diags)) {
        p_.Recover(TokenTemplateSeqEnd);
        stripNext = canStripPrev = false;
        continue;
      }
      p_.PushIncludeNewlines(false);
      // The shared way out for a directive whose header cannot be read: skip past its closer, undo
      // the newline mode and the nesting level, and add no token. Each caller must `continue`
      // right after it.
      auto endWithoutToken = [&]() {
        p_.Recover(TokenTemplateSeqEnd);
        p_.PopIncludeNewlines();
        LeaveNesting();
        stripNext = canStripPrev = false;
      };
      Token kw = p_.Peek();
      if (kw.Type != TokenIdent) {
        if (!p_.Recovery) {
          diags.Append(ErrorDiag("Invalid template directive",
                                 "A template directive keyword (\"if\", \"for\", etc) is expected "
                                 "at the beginning of a %{ sequence.",
                                 p_.RangeOf(kw), RangeBetween(p_.RangeOf(next), p_.RangeOf(kw))));
        }
        endWithoutToken();
        continue;
      }
      p_.Skip();
      // Filled in step by step and added to the list only once the header has been read, so the
      // failing paths below leave nothing half-built behind.
      TemplateToken t;
      if (p_.Is(ifKeyword, kw)) {
        ExprResult cond = ParseTernaryConditional();
        diags.Extend(cond.Diags);
        t.Kind = TemplateToken::Kind::If;
        t.Expr = cond.Expr;
        t.SrcRange = RangeBetween(p_.RangeOf(next), p_.RangeOf(p_.Peek()));
      } else if (p_.Is(elseKeyword, kw) || p_.Is(endifKeyword, kw) || p_.Is(endforKeyword, kw)) {
        t.Kind = TemplateToken::Kind::EndCtrl;
        t.CtrlType = p_.Is(elseKeyword, kw)    ? TemplateToken::EndCtrlType::Else
                     : p_.Is(endifKeyword, kw) ? TemplateToken::EndCtrlType::Endif
                                               : TemplateToken::EndCtrlType::Endfor;
        t.SrcRange = RangeBetween(p_.RangeOf(next), p_.RangeOf(p_.Peek()));
      } else if (p_.Is(forKeyword, kw)) {
        Token name = p_.Peek();
        if (name.Type != TokenIdent) {
          if (!p_.Recovery) {
            diags.Append(ErrorDiag("Invalid 'for' directive",
                                   "For directive requires variable name after 'for'.",
                                   p_.RangeOf(name)));
          }
          endWithoutToken();
          continue;
        }
        p_.Skip();
        // With one name this is final. With "k, v" the first name is moved to KeyVar once the
        // comma shows that it was the key, and "v" takes its place.
        t.ValVar = p_.BytesOf(name);
        if (p_.PeekType() == TokenComma) {
          p_.Skip();
          Token second = p_.Peek();
          if (second.Type != TokenIdent) {
            if (!p_.Recovery) {
              diags.Append(ErrorDiag("Invalid 'for' directive",
                                     "For directive requires value variable name after comma.",
                                     p_.RangeOf(second)));
            }
            endWithoutToken();
            continue;
          }
          p_.Skip();
          t.KeyVar = std::move(t.ValVar);
          t.ValVar = p_.BytesOf(second);
        }
        Token in = p_.Peek();
        // `in` is matched here by its text, as the other directive words are.
        if (!p_.Is(inKeyword, in)) {
          if (!p_.Recovery) {
            diags.Append(ErrorDiag("Invalid 'for' directive",
                                   "For directive requires 'in' keyword after names.",
                                   p_.RangeOf(in)));
          }
          endWithoutToken();
          continue;
        }
        p_.Skip();
        ExprResult coll = ParseTernaryConditional();
        diags.Extend(coll.Diags);
        t.Kind = TemplateToken::Kind::For;
        t.Expr = coll.Expr;
        t.SrcRange = RangeBetween(p_.RangeOf(next), p_.RangeOf(p_.Peek()));
      } else {
        if (!p_.Recovery) {
          static const std::array<std::string, 5> kKeywords{"if", "for", "else", "endif", "endfor"};
          std::string suggestion = unicode::NameSuggestion(p_.BytesOf(kw), kKeywords);
          std::string hint =
              suggestion.empty() ? "" : " Did you mean " + unicode::Quote(suggestion) + "?";
          diags.Append(ErrorDiag(
              "Invalid template control keyword",
              unicode::Quote(p_.BytesOf(kw)) + " is not a valid template control keyword." + hint,
              p_.RangeOf(kw), RangeBetween(p_.RangeOf(next), p_.RangeOf(kw))));
        }
        endWithoutToken();
        continue;
      }
      // Added before the closer is checked, so that extra characters in the marker do not upset
      // the balance of opening and closing directives.
      tokens.push_back(std::move(t));
      Token close = p_.Peek();
      if (close.Type == TokenTemplateSeqEnd) {
        p_.Skip();
        // A plain closer is the single byte "}", a stripping one the two bytes "~}".
        stripNext = p_.BytesOf(close).size() == 2 && p_.BytesOf(close)[0] == '~';
      } else {
        if (!p_.Recovery) {
          diags.Append(ErrorDiag("Extra characters in " + std::string(p_.BytesOf(kw)) + " marker",
                                 "Expected a closing brace to end the sequence, but found extra "
                                 "characters.",
                                 p_.RangeOf(close), RangeBetween(startRange, p_.RangeOf(close))));
        }
        p_.Recover(TokenTemplateSeqEnd);
        stripNext = false;
      }
      p_.PopIncludeNewlines();
      LeaveNesting();
      canStripPrev = false;
      continue;
    }
    // The template ended without its closing marker, or holds a token that cannot stand in it.
    if (!p_.Recovery) {
      diags.Append(ErrorDiag("Unterminated template string",
                             "No closing marker was found for the string.", p_.RangeOf(next),
                             RangeBetween(startRange, p_.RangeOf(next))));
    }
    // Skips to the expected end marker so that the caller goes on after this template; the token
    // where the skip stopped closes the template's range.
    Token stop = p_.Recover(end);
    endRange = p_.RangeOf(stop);
    break;
  }
  // An empty template, or one whose sequences were all dropped, becomes one empty literal, so
  // later stages have an expression to work with.
  if (tokens.empty()) {
    TemplateToken t;
    t.Kind = TemplateToken::Kind::Literal;
    t.SrcRange = PointAt(startRange, startRange.End);
    tokens.push_back(std::move(t));
  }
  TemplateToken endTok;
  // The End token's range is what the errors for a missing endif or endfor point at.
  endTok.Kind = TemplateToken::Kind::End;
  endTok.SrcRange = endRange;
  tokens.push_back(std::move(endTok));
  parts.SrcRange = RangeBetween(startRange, endRange);
}

// Two passes: the first finds the smallest indentation among the line starts and notes their
// literals, the second cuts that much from each. For "    a\n", "  b\n" and "\n" the indents are 4
// and 2, the blank line is left out, and the result is "  a\n", "b\n" and "\n".
void FlushHeredocTemplateParts(TemplateParts& parts) {
  if (parts.Tokens.empty()) return;
  bool atLineStart = true;
  std::int64_t minIndent = std::numeric_limits<std::int64_t>::max();
  // Pointers into the token list, valid because neither pass adds or removes tokens.
  std::vector<TemplateToken*> adjust;
  for (auto& t : parts.Tokens) {
    if (atLineStart) {
      atLineStart = false;
      // End after a final newline is not a line; without this break it would fall to the branch
      // below and force the indentation to 0.
      if (t.Kind == TemplateToken::Kind::End) break;
      if (t.Kind == TemplateToken::Kind::Literal) {
        // A blank line has to end in a newline. White space before an interpolation, as in "
        // ${x}", is real indentation and counts as 2.
        bool blank = !t.Val.empty() && t.Val.back() == '\n' && IsAllWhiteSpace(t.Val);
        if (!blank) {
          std::size_t lead = LeadingSpace(t.Val);
          // Indentation is counted in grapheme clusters, not bytes or screen columns, so a tab
          // counts as one.
          auto count = static_cast<std::int64_t>(
              unicode::GraphemeCount(std::string_view(t.Val).substr(0, lead)));
          minIndent = std::min(minIndent, count);
          adjust.push_back(&t);
        }
      } else {
        // A line that starts directly with an interpolation or a directive has no indentation, so
        // nothing is cut from any line.
        minIndent = 0;
      }
    }
    // A newline that a strip marker removed no longer ends a line here, so the text after it is
    // neither measured nor cut.
    if (t.Kind == TemplateToken::Kind::Literal && !t.Val.empty() && t.Val.back() == '\n') {
      atLineStart = true;
    }
  }
  // No line start was counted, and the sentinel must not reach the column arithmetic below.
  if (minIndent == std::numeric_limits<std::int64_t>::max()) return;
  for (auto* t : adjust) {
    // The bytes of the first `minIndent` clusters (or of all, when there are fewer).
    std::size_t bytes = 0;
    for (std::int64_t taken = 0; taken < minIndent && bytes < t->Val.size(); ++taken) {
      bytes = unicode::NextGraphemeEnd(t->Val, bytes);
    }
    t->Val.erase(0, bytes);
    // The column moves by clusters and the byte offset by bytes: cutting two U+3000 characters
    // adds 2 to the column and 6 to the offset.
    t->SrcRange.Start.Column += minIndent;
    t->SrcRange.Start.Byte += static_cast<std::int64_t>(bytes);
  }
}

// Compacts in place: the first `kept` slots are the finished list, and a literal that follows a
// literal is added to the last of them. Literals "a\n" and "b", an interpolation and End become
// "a\nb", the interpolation and End, so `kept` ends at 3.
void MeldConsecutiveStringLiterals(TemplateParts& parts) {
  auto& tokens = parts.Tokens;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (kept > 0 && tokens[i].Kind == TemplateToken::Kind::Literal &&
        tokens[kept - 1].Kind == TemplateToken::Kind::Literal) {
      tokens[kept - 1].Val += tokens[i].Val;
      // The joined literal keeps the first one's start, including any shift from flushing.
      tokens[kept - 1].SrcRange.End = tokens[i].SrcRange.End;
      continue;
    }
    // The test avoids moving a token onto itself while nothing has been merged yet.
    if (kept != i) tokens[kept] = std::move(tokens[i]);
    ++kept;
  }
  tokens.resize(kept);
}

}  // namespace ovpolicy::vyr::vyrsyntax
