// Function calls, tuple and object constructors, and for expressions.

#include "errors/fatal.h"
#include "value/value.h"
#include "vyr/vyrsyntax/tree_parser.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// Pops the newline setting on every way out of a `for` expression.
struct PopNewlines {
  // The guard only pops, so it must be declared right after its matching push; a copy of it would
  // pop a second time.
  Parser& p;
  ~PopNewlines() { p.PopIncludeNewlines(); }
};

}  // namespace

// Entered from ParseExpressionTerm once the name is consumed and the next token was peeked as "("
// or "::". Joins the scoped name, then reads arguments until a closing parenthesis or the first
// error it cannot read past. Failures in the name give an ExprSyntaxError; failures in the
// arguments still give a call node holding the arguments read so far.
ExprResult TreeParser::FinishParsingFunctionCall(const Token& name) {
  Token opener = p_.Read();
  if (opener.Type != TokenOParen && opener.Type != TokenDoubleColon) {
    errors::Fatal("finishParsingFunctionCall called with unsupported next token");
  }
  std::string fname(p_.BytesOf(name));
  NodeRange nameSpan = Span(name);

  // Makes the result for a name that never reaches its "(". The context runs from the first name
  // token to the offending one.
  auto placeholder = [&](const char* summary, const char* detail, const Token& offender) {
    vyr::Range context = RangeBetween(p_.RangeOf(name), p_.RangeOf(offender));
    auto diag = ErrorDiag(summary, detail, p_.RangeOf(offender), context);
    p_.RecoverOver(TokenOParen);
    vyr::Diagnostics diags{diag};
    // The node and the result each need the diagnostics. Braced initializers run left to right, so
    // the clone is taken before the original is moved away.
    return ExprResult{MakeNode<ExprSyntaxError>(value::DynamicVal(), diags.Clone(), context),
                      std::move(diags)};
  };

  // On each pass `opener` is the token just read after the latest name part. For `a::b::c(` the
  // loop runs twice, leaving fname "a::b::c", nameSpan covering all three names and opener at the
  // parenthesis.
  while (opener.Type == TokenDoubleColon) {
    Token part = p_.Read();
    if (part.Type != TokenIdent) {
      return placeholder("Missing function name",
                         "Function scope resolution symbol :: must be followed by a function name "
                         "in this scope.",
                         part);
    }
    fname += "::";
    fname += p_.BytesOf(part);
    nameSpan = Between(nameSpan, Span(part));
    opener = p_.Read();
  }
  if (opener.Type != TokenOParen) {
    return placeholder("Missing open parenthesis",
                       "Function selector must be followed by an open parenthesis to begin the "
                       "function call.",
                       opener);
  }

  vyr::Diagnostics diags;
  // A refused level returns before the newline push and without LeaveNesting, so both pairs stay
  // balanced. The tuple and object constructors keep the same order.
  if (!EnterNesting(opener, diags)) {
    Token close = p_.Recover(TokenCParen);
    vyr::Range range = RangeBetween(p_.RangeOf(name), p_.RangeOf(close));
    return {MakeNode<ExprSyntaxError>(value::DynamicVal(), diags.Clone(), range), std::move(diags)};
  }
  // Arguments may be spread over several lines, so newlines are left out of the token stream until
  // the matching pop below.
  p_.PushIncludeNewlines(false);
  auto call = New<FunctionCallExpr>(fname);
  // Scratch list taken from the parser. The loop is left only by `break`, so control always
  // reaches KeepExprs, which makes the node's list from it.
  std::vector<ExprPtr> args = TakeExprScratch();
  Token close;  // the zero token until a closing parenthesis is found
  while (true) {
    if (p_.PeekType() == TokenCParen) {
      close = p_.Read();
      break;
    }
    ExprResult arg = ParseExpression();
    // Added before its errors are looked at, so a broken last argument still appears in the
    // partial call.
    args.push_back(arg.Expr);
    diags.Extend(arg.Diags);
    // Both tests matter. An invalid number literal reports an error without starting recovery, and
    // parsing goes on after it; only an error that left the parser recovering ends the list.
    if (p_.Recovery && arg.Diags.HasErrors()) {
      Token stop = p_.Recover(TokenCParen);
      // Any other stopping token leaves `close` as the zero token, and the call then gets no
      // closing span.
      if (stop.Type == TokenCParen) close = stop;
      break;
    }
    // The separator is consumed here, so the branches below act on a token that is already gone
    // from the stream.
    Token sep = p_.Read();
    if (sep.Type == TokenCParen) {
      close = sep;
      break;
    }
    // Expansion is accepted only on the last argument: `f(xs...)` is fine, while `f(xs..., y)` and
    // even `f(xs...,)` are reported because the next token is not ")".
    if (sep.Type == TokenEllipsis) {
      call->ExpandFinal = true;
      if (p_.PeekType() == TokenCParen) {
        close = p_.Read();
        break;
      }
      // While already recovering, a further message would only be a consequence of the earlier
      // error, so none is added. The same test guards the diagnostics of the constructors below.
      if (!p_.Recovery) {
        diags.Append(ErrorDiag("Missing closing parenthesis",
                               "An expanded function argument (with ...) must be immediately "
                               "followed by closing parentheses.",
                               p_.RangeOf(sep), RangeBetween(p_.RangeOf(name), p_.RangeOf(sep))));
      }
      close = p_.Recover(TokenCParen);
      break;
    }
    if (sep.Type == TokenComma) {
      // Trailing comma: `f(a,)` ends here with one argument.
      if (p_.PeekType() == TokenCParen) {
        close = p_.Read();
        break;
      }
      continue;
    }
    if (sep.Type == TokenEOF) {
      // Points at the name and opening parenthesis rather than at the end of the file, since that
      // is where the unclosed call can be found.
      diags.Append(ErrorDiag("Unterminated function call",
                             "There is no closing parenthesis for this function call before the "
                             "end of the file. This may be caused by incorrect parenthesis nesting "
                             "elsewhere in this file.",
                             RangeBetween(p_.RangeOf(name), p_.RangeOf(opener))));
    } else {
      diags.Append(ErrorDiag("Missing argument separator",
                             "A comma is required to separate each function argument from the "
                             "next.",
                             p_.RangeOf(sep), RangeBetween(p_.RangeOf(name), p_.RangeOf(sep))));
    }
    close = p_.Recover(TokenCParen);
    break;
  }
  p_.PopIncludeNewlines();
  LeaveNesting();
  call->Args = KeepExprs(args);
  call->NameSpan = nameSpan;
  call->OpenParenSpan = Span(opener);
  // When this span stays unset, SpanOf finds the name and closing spans not in order and falls
  // back to the node's own Range.
  if (close.Type != TokenNil) call->CloseParenSpan = Span(close);
  // Must follow the assignment of Args, because the arguments are what the call's depth is built
  // from.
  call->UpdateNestingDepth();
  return {call, std::move(diags)};
}

// Handles both `[a, b]` and `[for ...]`, told apart by the first token after the bracket. After an
// error the elements read so far are kept in a partial tuple.
ExprResult TreeParser::ParseTupleCons() {
  Token open = p_.Read();
  if (open.Type != TokenOBrack)
    errors::Fatal("parseTupleCons called without peeker pointing to open bracket");
  vyr::Diagnostics diags;
  if (!EnterNesting(open, diags)) {
    Token close = p_.Recover(TokenCBrack);
    return {MakeNode<LiteralValueExpr>(value::DynamicVal(),
                                       RangeBetween(p_.RangeOf(open), p_.RangeOf(close))),
            std::move(diags)};
  }
  p_.PushIncludeNewlines(false);
  // Checked with newlines already off, so `for` may stand on a line below the bracket.
  // FinishParsingForExpr pushes and pops a newline setting of its own; the one pushed here is
  // still this method's to pop, as is the nesting level.
  if (p_.Is(forKeyword, p_.Peek())) {
    ExprResult r = FinishParsingForExpr(open);
    p_.PopIncludeNewlines();
    LeaveNesting();
    return r;
  }
  std::vector<ExprPtr> exprs = TakeExprScratch();
  Token close;
  while (true) {
    if (p_.PeekType() == TokenCBrack) {
      close = p_.Read();
      break;
    }
    ExprResult elem = ParseExpression();
    exprs.push_back(elem.Expr);
    diags.Extend(elem.Diags);
    if (p_.Recovery && elem.Diags.HasErrors()) {
      close = p_.Recover(TokenCBrack);
      break;
    }
    // Only peeked, unlike the separator in a function call, so an unexpected token is still unread
    // when Recover runs.
    Token next = p_.Peek();
    if (next.Type == TokenCBrack) {
      close = p_.Read();
      break;
    }
    // Going back to the loop head lets a trailing comma through: `[1, 2,]` meets the bracket there
    // and has two elements.
    if (next.Type == TokenComma) {
      p_.Skip();
      continue;
    }
    if (!p_.Recovery) {
      if (next.Type == TokenEOF) {
        diags.Append(ErrorDiag("Unterminated tuple constructor expression",
                               "There is no corresponding closing bracket before the end of the "
                               "file. This may be caused by incorrect bracket nesting elsewhere in "
                               "this file.",
                               p_.RangeOf(open)));
      } else {
        diags.Append(ErrorDiag("Missing item separator",
                               "Expected a comma to mark the beginning of the next item.",
                               p_.RangeOf(next), RangeBetween(p_.RangeOf(open), p_.RangeOf(next))));
      }
    }
    close = p_.Recover(TokenCBrack);
    break;
  }
  p_.PopIncludeNewlines();
  LeaveNesting();
  // The span ends at whatever token closed the list or stopped recovery.
  return {MakeNode<TupleConsExpr>(KeepExprs(exprs), Between(Span(open), Span(close)), Span(open)),
          std::move(diags)};
}

// Handles both `{k = v}` and `{for ...}`. Unlike in tuples, newlines separate items here, so the
// newline setting is switched between the lookahead for `for` and the item loop.
ExprResult TreeParser::ParseObjectCons() {
  Token open = p_.Read();
  if (open.Type != TokenOBrace)
    errors::Fatal("parseObjectCons called without peeker pointing to open brace");
  vyr::Diagnostics diags;
  if (!EnterNesting(open, diags)) {
    Token close = p_.Recover(TokenCBrace);
    return {MakeNode<LiteralValueExpr>(value::DynamicVal(),
                                       RangeBetween(p_.RangeOf(open), p_.RangeOf(close))),
            std::move(diags)};
  }
  // Newlines are hidden just for this one peek, so that `{` followed by a line break and `for` is
  // recognized. The pop comes at once because the item loop needs to see them.
  p_.PushIncludeNewlines(false);
  bool isFor = p_.Is(forKeyword, p_.Peek());
  p_.PopIncludeNewlines();
  if (isFor) {
    ExprResult r = FinishParsingForExpr(open);
    LeaveNesting();
    return r;
  }
  p_.PushIncludeNewlines(true);
  std::vector<ObjectConsItem> items = TakeItemScratch();
  Token close;
  while (true) {
    Token next = p_.Peek();
    // Blank lines, and the line break after a comma as in `a = 1,` at a line's end, are passed
    // over here. A second comma in a row is not: it reaches ParseExpression as an invalid start.
    if (next.Type == TokenNewline) {
      p_.Skip();
      continue;
    }
    if (next.Type == TokenCBrace) {
      close = p_.Read();
      break;
    }
    // Noted before ParseExpression consumes the token: true for `(name) = 1`, false for `name =
    // 1`. Only the first token counts, so `(a).b = 1` sets it too.
    bool forceNonLiteral = next.Type == TokenOParen;
    ExprResult key = ParseExpression();
    diags.Extend(key.Diags);
    // A key that failed has no value to pair with, so its item is dropped while earlier items
    // stay.
    if (p_.Recovery && key.Diags.HasErrors()) {
      close = p_.Recover(TokenCBrace);
      break;
    }
    ExprPtr keyExpr = MakeNode<ObjectConsKeyExpr>(key.Expr, forceNonLiteral);
    Token sep = p_.Peek();
    if (sep.Type != TokenEqual && sep.Type != TokenColon) {
      if (!p_.Recovery) {
        switch (sep.Type) {
          case TokenNewline:
          case TokenComma:
            diags.Append(ErrorDiag("Missing attribute value",
                                   "Expected an attribute value, introduced by an equals sign "
                                   "(\"=\").",
                                   p_.RangeOf(sep),
                                   RangeBetween(p_.RangeOf(open), p_.RangeOf(sep))));
            break;
          // Reached by input such as `foo bar = 1`: `foo` is read as the whole key and `bar` is
          // found where the separator belongs.
          case TokenIdent:
            diags.Append(ErrorDiag(
                "Missing key/value separator",
                "Expected an equals sign (\"=\") to mark the beginning of the attribute value. If "
                "you intended to given an attribute name containing periods or spaces, write the "
                "name in quotes to create a string literal.",
                p_.RangeOf(sep), RangeBetween(p_.RangeOf(open), p_.RangeOf(sep))));
            break;
          case TokenEOF:
            diags.Append(ErrorDiag("Unterminated object constructor expression",
                                   "There is no corresponding closing brace before the end of the "
                                   "file. This may be caused by incorrect brace nesting elsewhere "
                                   "in this file.",
                                   p_.RangeOf(open)));
            break;
          // Includes a closing brace straight after the key, as in `{a}`.
          default:
            diags.Append(ErrorDiag("Missing key/value separator",
                                   "Expected an equals sign (\"=\") to mark the beginning of the "
                                   "attribute value.",
                                   p_.RangeOf(sep),
                                   RangeBetween(p_.RangeOf(open), p_.RangeOf(sep))));
            break;
        }
      }
      close = p_.Recover(TokenCBrace);
      break;
    }
    p_.Skip();
    ExprResult val = ParseExpression();
    diags.Extend(val.Diags);
    if (p_.Recovery && val.Diags.HasErrors()) {
      // A value that is itself a syntax error node, as from a call lacking its parenthesis, keeps
      // its key in the tree. Other failed values, such as the literal placeholder for an invalid
      // token, are dropped with their key.
      if (dynamic_cast<const ExprSyntaxError*>(val.Expr.get()) != nullptr) {
        items.push_back({keyExpr, val.Expr});
      }
      close = p_.Recover(TokenCBrace);
      break;
    }
    items.push_back({keyExpr, val.Expr});
    Token after = p_.Peek();
    // One separator is consumed here; any newlines after it are skipped at the loop head.
    if (after.Type == TokenNewline || after.Type == TokenComma) {
      p_.Skip();
      continue;
    }
    if (after.Type == TokenCBrace) {
      close = p_.Read();
      break;
    }
    if (!p_.Recovery) {
      if (after.Type == TokenEOF) {
        diags.Append(ErrorDiag("Unterminated object constructor expression",
                               "There is no corresponding closing brace before the end of the "
                               "file. This may be caused by incorrect brace nesting elsewhere in "
                               "this file.",
                               p_.RangeOf(open)));
      } else {
        // Reached by two items on one line without a comma, as in `{a = 1 b = 2}`.
        diags.Append(ErrorDiag("Missing attribute separator",
                               "Expected a newline or comma to mark the beginning of the next "
                               "attribute.",
                               p_.RangeOf(after),
                               RangeBetween(p_.RangeOf(open), p_.RangeOf(after))));
      }
    }
    close = p_.Recover(TokenCBrace);
    break;
  }
  p_.PopIncludeNewlines();
  LeaveNesting();
  return {MakeNode<ObjectConsExpr>(KeepItems(items), Between(Span(open), Span(close)), Span(open)),
          std::move(diags)};
}

// Parses the rest of a tuple or object `for` after the caller has read `open`. The caller owns the
// nesting level and leaves it on return, so no path here does. Syntax errors give a literal
// placeholder, while a misplaced key or ellipsis is reported on a complete node.
ExprResult TreeParser::FinishParsingForExpr(const Token& open) {
  p_.PushIncludeNewlines(false);
  // Locals are destroyed after the return value is made, so the Recover calls in the lambdas below
  // still run with newlines hidden.
  PopNewlines pop{p_};
  Token forTok = p_.Read();
  if (!p_.Is(forKeyword, forTok)) {
    errors::Fatal("finishParsingForExpr called without peeker pointing to 'for' identifier");
  }
  TokenType closeType;
  if (open.Type == TokenOBrack) {
    closeType = TokenCBrack;
  } else if (open.Type == TokenOBrace) {
    closeType = TokenCBrace;
  } else {
    errors::Fatal("finishParsingForExpr called with invalid open token");
  }
  vyr::Diagnostics diags;
  // Moves `diags` out, so it may only be used in a return statement.
  auto placeholder = [&]() {
    Token stop = p_.Recover(closeType);
    return ExprResult{MakeNode<LiteralValueExpr>(value::DynamicVal(),
                                                 RangeBetween(p_.RangeOf(open), p_.RangeOf(stop))),
                      std::move(diags)};
  };
  // `at` has been peeked but not consumed when this is called, so recovery starts from the
  // offending token itself.
  auto fail = [&](const Token& at, const char* detail) {
    if (!p_.Recovery) {
      diags.Append(ErrorDiag("Invalid 'for' expression", detail, p_.RangeOf(at),
                             RangeBetween(p_.RangeOf(open), p_.RangeOf(at))));
    }
    return placeholder();
  };

  std::string_view keyVar, valVar;
  Token first = p_.Peek();
  if (first.Type != TokenIdent)
    return fail(first, "For expression requires variable name after 'for'.");
  p_.Skip();
  // A lone name is the value variable. If a comma follows, it moves over to keyVar: `for v in`
  // gives valVar "v" and an empty keyVar, `for k, v in` gives "k" and "v".
  valVar = p_.BytesOf(first);
  if (p_.PeekType() == TokenComma) {
    p_.Skip();
    Token second = p_.Peek();
    if (second.Type != TokenIdent) {
      return fail(second, "For expression requires value variable name after comma.");
    }
    p_.Skip();
    keyVar = valVar;
    valVar = p_.BytesOf(second);
  }
  Token in = p_.Peek();
  if (!p_.Is(inKeyword, in)) {
    return fail(in, "For expression requires the 'in' keyword after its name declarations.");
  }
  p_.Skip();
  ExprResult coll = ParseExpression();
  diags.Extend(coll.Diags);
  if (p_.Recovery && coll.Diags.HasErrors()) return placeholder();
  Token colon = p_.Peek();
  if (colon.Type != TokenColon) {
    return fail(colon, "For expression requires a colon after the collection expression.");
  }
  p_.Skip();
  // Whether this is the key or the value is known only once `=>` has been looked for, so its
  // errors are held until it has been moved to its role.
  ExprResult first_expr = ParseExpression();
  ExprResult keyExpr, valExpr;
  if (p_.PeekType() == TokenFatArrow) {
    p_.Skip();
    keyExpr = std::move(first_expr);
    valExpr = ParseExpression();
  } else {
    valExpr = std::move(first_expr);
  }
  diags.Extend(keyExpr.Diags);
  diags.Extend(valExpr.Diags);
  if (p_.Recovery && (keyExpr.Diags.HasErrors() || valExpr.Diags.HasErrors())) return placeholder();
  Token ellipsis;
  bool group = false;
  // The ellipsis comes before any `if`. Written after the condition, it is met at the closing
  // check below and reported as extra characters.
  if (p_.PeekType() == TokenEllipsis) {
    ellipsis = p_.Read();
    group = true;
  }
  // Its Expr stays null without an `if` clause, and is stored in the node that way.
  ExprResult cond;
  if (p_.Is(ifKeyword, p_.Peek())) {
    p_.Skip();
    cond = ParseExpression();
    diags.Extend(cond.Diags);
    if (p_.Recovery && cond.Diags.HasErrors()) return placeholder();
  }
  Token close = p_.Peek();
  if (close.Type == closeType) {
    p_.Skip();
  } else {
    if (!p_.Recovery) {
      diags.Append(ErrorDiag("Invalid 'for' expression",
                             "Extra characters after the end of the 'for' expression.",
                             p_.RangeOf(close), RangeBetween(p_.RangeOf(open), p_.RangeOf(close))));
    }
    // Replaces the offending token, so the node's range and closing span end where recovery
    // stopped.
    close = p_.Recover(closeType);
  }
  vyr::Range context = RangeBetween(p_.RangeOf(open), p_.RangeOf(close));
  // These checks wait for the closing token so that their context covers the whole expression.
  // They do not start recovery, as the bracket has been consumed and parsing can go on after it.
  if (open.Type == TokenOBrack) {
    if (keyExpr.Expr) {
      diags.Append(ErrorDiag("Invalid 'for' expression",
                             "Key expression is not valid when building a tuple.",
                             keyExpr.Expr->Range(), context));
    }
    if (group) {
      diags.Append(ErrorDiag("Invalid 'for' expression",
                             "Grouping ellipsis (...) cannot be used when building a tuple.",
                             p_.RangeOf(ellipsis), context));
    }
  } else if (!keyExpr.Expr) {
    // For example `{for v in xs : v}`, where no `=>` was found and the only expression became the
    // value.
    diags.Append(ErrorDiag("Invalid 'for' expression",
                           "Key expression is required when building an object.",
                           valExpr.Expr->Range(), context));
  }
  auto node = New<ForExpr>(keyVar, valVar);
  node->CollExpr = coll.Expr;
  node->KeyExpr = keyExpr.Expr;
  node->ValExpr = valExpr.Expr;
  node->CondExpr = cond.Expr;
  node->Group = group;
  node->SrcSpan = Pack(context);
  node->OpenSpan = Span(open);
  node->CloseSpan = Span(close);
  // Comes after the child expressions are set, since the depth depends on them.
  node->UpdateNestingDepth();
  return {node, std::move(diags)};
}

}  // namespace ovpolicy::vyr::vyrsyntax
