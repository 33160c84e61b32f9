// Expressions: conditionals, binary operators, terms, unary operators and parentheses.
#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "value/number.h"
#include "value/type.h"
#include "value/value.h"
#include "vyr/stack_depth.h"
#include "vyr/vyrsyntax/string_literal.h"
#include "vyr/vyrsyntax/tree_parser.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// Reports whether `bytes` is the word `w`: a fixed-length compare the compiler inlines.
template <std::size_t N>
bool IsWord(std::string_view bytes, const char (&w)[N]) {
  return bytes.size() == N - 1 && std::memcmp(bytes.data(), w, N - 1) == 0;
}

// The binary operator of a token and its precedence level (1 loosest, 6 tightest), or level 0.
struct BinaryOp {
  int level = 0;
  const Operation* op = nullptr;
};

BinaryOp BinaryOpOf(TokenType t) {
  switch (t) {
    case TokenOr: return {1, &OperationOr};
    case TokenAnd: return {2, &OperationAnd};
    case TokenEqualOp: return {3, &OperationEqual};
    case TokenNotEqual: return {3, &OperationNotEqual};
    case TokenGreaterThan: return {4, &OperationGreater};
    case TokenGreaterThanEq: return {4, &OperationGreaterOrEqual};
    case TokenLessThan: return {4, &OperationLess};
    case TokenLessThanEq: return {4, &OperationLessOrEqual};
    case TokenPlus: return {5, &OperationAdd};
    case TokenMinus: return {5, &OperationSubtract};
    case TokenStar: return {6, &OperationMultiply};
    case TokenSlash: return {6, &OperationDivide};
    case TokenPercent: return {6, &OperationModulo};
    default: return {};
  }
}

}  // namespace

vyr::DiagnosticPtr ErrorDiag(std::string summary, std::string detail, const vyr::Range& subject,
                             std::optional<vyr::Range> context) {
  return vyr::MakeDiagnostic(vyr::DiagError, std::move(summary), std::move(detail), subject,
                             std::move(context));
}

vyr::DiagnosticPtr NestingTooDeepDiag(const vyr::Range& at) {
  return ErrorDiag("Nesting too deep",
                   "Expressions, templates and blocks may be nested at most " +
                       std::to_string(kMaxNestingDepth) +
                       " levels deep. Split this construct into smaller parts, for example "
                       "with local values.",
                   at);
}

TreeParser::TreeParser(Parser& p)
    : p_(p), arena_(NodeArena::Create(p.Peeker->Source().Text.size())) {
  const TokenSource& src = p_.Peeker->Source();
  arena_->ExpectSource(src.Text.size());
  arena_->MutablePositions().Index(src.Text, src.Filename,
                                   vyr::Pos(src.StartLine, src.StartColumn, src.Base));
}

NodeRange TreeParser::SpanOf(const Expression& e) {
  switch (e.Kind()) {
    case ExprKind::LiteralValue: return static_cast<const LiteralValueExpr&>(e).SrcSpan;
    case ExprKind::ScopeTraversal: return static_cast<const ScopeTraversalExpr&>(e).SrcSpan;
    case ExprKind::RelativeTraversal: return static_cast<const RelativeTraversalExpr&>(e).SrcSpan;
    case ExprKind::Parentheses: return static_cast<const ParenthesesExpr&>(e).SrcSpan;
    case ExprKind::Index: return static_cast<const IndexExpr&>(e).SrcSpan;
    case ExprKind::TupleCons: return static_cast<const TupleConsExpr&>(e).SrcSpan;
    case ExprKind::ObjectCons: return static_cast<const ObjectConsExpr&>(e).SrcSpan;
    case ExprKind::Splat: return static_cast<const SplatExpr&>(e).SrcSpan;
    case ExprKind::BinaryOp: return static_cast<const BinaryOpExpr&>(e).SrcSpan;
    case ExprKind::UnaryOp: return static_cast<const UnaryOpExpr&>(e).SrcSpan;
    case ExprKind::Conditional: return static_cast<const ConditionalExpr&>(e).SrcSpan;
    case ExprKind::Template: return static_cast<const TemplateExpr&>(e).SrcSpan;
    case ExprKind::AnonSymbol: return static_cast<const AnonSymbolExpr&>(e).SrcSpan;
    case ExprKind::FunctionCall: {
      // A closed call runs from its name to its closing parenthesis (see its Range).
      const auto& call = static_cast<const FunctionCallExpr&>(e);
      if (arena_->Positions().Ordered(call.NameSpan, call.CloseParenSpan)) {
        return Between(call.NameSpan, call.CloseParenSpan);
      }
      return Pack(e.Range());
    }
    default: return Pack(e.Range());  // ranges made of other parts
  }
}

bool TreeParser::RefuseNesting(const vyr::Range& at, vyr::Diagnostics& diags) {
  if (!p_.Recovery) diags.Append(NestingTooDeepDiag(at));
  p_.SetRecovery();
  return false;
}

bool TreeParser::TooDeep(std::uint32_t depth, const vyr::Range& at, vyr::Diagnostics& diags) {
  if (depth <= static_cast<std::uint32_t>(kMaxNestingDepth)) return false;
  if (!p_.Recovery) diags.Append(NestingTooDeepDiag(at));
  p_.SetRecovery();
  return true;
}

namespace {

// Reports whether a term that token `next` follows is a whole expression: no traversal step,
// operator or conditional can follow it. The tokens that close or separate what the term is
// part of, which follow most terms.
bool EndsTerm(TokenType next) {
  switch (next) {
    case TokenNewline:
    case TokenComma:
    case TokenCBrace:
    case TokenCBrack:
    case TokenCParen:
    case TokenEqual:
    case TokenColon:
    case TokenTemplateSeqEnd:
    case TokenEOF: return true;
    default: return false;
  }
}

}  // namespace

ExprResult TreeParser::ParseTernaryConditional() {
  // Most expressions are no conditional: the first token's range is made only for one. Every
  // way out returns `cond`, so that it is built in place as the result.
  const Token startTok = p_.Peek();
  ExprResult cond = ParseExpressionTerm();
  // A term that a closing or separating token follows is the whole expression (a name waiting
  // for its traversal steps is followed by one of them), as the levels below would find.
  if (!EndsTerm(p_.PeekType()) || PendingSteps(*cond.Expr) != 0) {
    cond = BinaryOpsAfter(TraversalsAfter(std::move(cond)));
  }
  if (p_.Recovery && cond.Diags.HasErrors()) return cond;
  if (p_.PeekType() != TokenQuestion) return cond;
  Token q = p_.Read();
  vyr::Diagnostics& diags = cond.Diags;
  if (!EnterNesting(q, diags)) return cond;
  struct Leave {
    TreeParser* t;
    ~Leave() { t->LeaveNesting(); }
  } leave{this};

  ExprResult tr = ParseExpression();
  diags.Extend(tr.Diags);
  if (p_.Recovery && tr.Diags.HasErrors()) return cond;
  Token colon = p_.Peek();
  if (colon.Type != TokenColon) {
    diags.Append(ErrorDiag(
        "Missing false expression in conditional",
        "The conditional operator (...?...:...) requires a false expression, delimited by a colon.",
        p_.RangeOf(colon), RangeBetween(p_.RangeOf(startTok), p_.RangeOf(colon))));
    return cond;
  }
  p_.Skip();
  ExprResult fr = ParseExpression();
  diags.Extend(fr.Diags);
  if (p_.Recovery && fr.Diags.HasErrors()) return cond;
  const NodeRange range = Between(Span(startTok), SpanOf(*fr.Expr));
  cond.Expr = MakeNode<ConditionalExpr>(cond.Expr, tr.Expr, fr.Expr, range);
  return cond;
}

// The six binary levels, parsed in one loop with an operand stack. Every level is
// left-associative. When an operand fails while recovering, the operators still waiting for
// their right operands are dropped and the leftmost operand built so far is the result, as
// when each level is parsed by a recursive call of its own. A chain of any length is one
// nesting level: only a right operand nests (`BinaryOpExpr::ChainNestingDepth`).
ExprResult TreeParser::ParseBinaryOps() { return BinaryOpsAfter(ParseExpressionWithTraversals()); }

ExprResult TreeParser::BinaryOpsAfter(ExprResult first) {
  if (p_.Recovery && first.Diags.HasErrors()) return first;
  // Most operands stand alone: no operator stacks for them.
  if (BinaryOpOf(p_.PeekType()).level == 0) return first;
  // Every way out returns `first`, so that it is built in place as the result.
  vyr::Diagnostics& diags = first.Diags;
  // The two stacks come from the parse's pools and go back to them on every way out, so a
  // chain allocates nothing once the pools have warmed up.
  struct Stacks {
    TreeParser& t;
    std::vector<ExprPtr> operands = t.TakeExprScratch();
    std::vector<PendingOp> ops = t.TakeOpScratch();
    ~Stacks() {
      operands.clear();
      t.spareExprLists_.push_back(std::move(operands));
      ops.clear();
      t.spareOpLists_.push_back(std::move(ops));
    }
  } stacks{*this};
  std::vector<ExprPtr>& operands = stacks.operands;
  std::vector<PendingOp>& ops = stacks.ops;
  operands.push_back(std::move(first.Expr));

  // Folds the top operator with its two operands; false when the result would be too deep.
  auto fold = [&]() -> bool {
    ExprPtr rhs = std::move(operands.back());
    operands.pop_back();
    ExprPtr lhs = std::move(operands.back());
    operands.pop_back();
    const PendingOp pending = ops.back();
    ops.pop_back();
    // The operator's range is made only for the diagnostic of a chain too deep.
    const std::uint32_t depth = BinaryOpExpr::ChainNestingDepth(*lhs, *rhs);
    if (depth > static_cast<std::uint32_t>(kMaxNestingDepth) &&
        TooDeep(depth, p_.RangeOf(pending.Symbol), diags)) {
      operands.push_back(std::move(lhs));
      return false;
    }
    const NodeRange range = Between(SpanOf(*lhs), SpanOf(*rhs));
    operands.push_back(MakeNode<BinaryOpExpr>(std::move(lhs), pending.Op, std::move(rhs), range));
    return true;
  };
  // The leftmost operand built so far becomes the result.
  auto bottom = [&]() { first.Expr = operands.front(); };

  while (true) {
    BinaryOp op = BinaryOpOf(p_.PeekType());
    if (op.level == 0) break;
    while (!ops.empty() && ops.back().Level >= op.level) {
      if (!fold()) {
        bottom();
        return first;
      }
    }
    ops.push_back({op.op, op.level, p_.Read()});
    ExprResult rhs = ParseExpressionWithTraversals();
    diags.Extend(rhs.Diags);
    if (p_.Recovery && rhs.Diags.HasErrors()) {
      bottom();
      return first;
    }
    operands.push_back(std::move(rhs.Expr));
  }
  while (!ops.empty()) {
    if (!fold()) break;
  }
  bottom();
  return first;
}

std::size_t TreeParser::PendingSteps(const Expression& term) {
  // A name with a suffix left its root step in chainSteps_ and its node without steps.
  return term.Kind() == ExprKind::ScopeTraversal &&
                 static_cast<const ScopeTraversalExpr&>(term).Steps.empty()
             ? 1
             : 0;
}

ExprResult TreeParser::ParseExpressionWithTraversals() {
  return TraversalsAfter(ParseExpressionTerm());
}

ExprResult TreeParser::TraversalsAfter(ExprResult term) {
  const std::size_t pending = PendingSteps(*term.Expr);
  // Most terms have no suffix.
  const TokenType next = p_.PeekType();
  if (pending == 0 && next != TokenDot && next != TokenOBrack) return term;
  ExprResult withSuffixes = ParseExpressionTraversals(std::move(term.Expr), true, pending);
  term.Diags.Extend(withSuffixes.Diags);
  term.Expr = std::move(withSuffixes.Expr);
  return term;
}

value::TypedValue TreeParser::NumberLitValue(const Token& tok, vyr::Diagnostics& diags) {
  const std::string_view text = p_.BytesOf(tok);
  if (const value::TypedValue* known = literals_.FindNumber(text)) return *known;
  auto parsed = value::Number::Parse(text);
  if (parsed) {
    value::TypedValue v = value::NumberVal(parsed.value());
    literals_.KeepNumber(text, v);
    return v;
  }
  diags.Append(ErrorDiag("Invalid number literal",
                         "Failed to recognize the value of this number literal.", p_.RangeOf(tok)));
  return value::UnknownVal(value::ValueType::Number());
}

ExprResult TreeParser::ParseExpressionTerm() {
  Token start = p_.Peek();
  switch (start.Type) {
    case TokenOParen: return ParseParentheses();
    case TokenBang:
    case TokenMinus: return ParseUnary();
    case TokenOQuote:
    case TokenOHeredoc: return ParseQuotedTemplate();
    case TokenIdent: {
      p_.Skip();
      TokenType next = p_.PeekType();
      if (next == TokenOParen || next == TokenDoubleColon) return FinishParsingFunctionCall(start);
      const std::string_view word = p_.BytesOf(start);
      if (IsWord(word, "true")) return {MakeNode<LiteralValueExpr>(value::True(), Span(start)), {}};
      if (IsWord(word, "false")) {
        return {MakeNode<LiteralValueExpr>(value::False(), Span(start)), {}};
      }
      if (IsWord(word, "null")) {
        return {
            MakeNode<LiteralValueExpr>(value::NullVal(value::ValueType::Dynamic()), Span(start)),
            {}};
      }
      const vyr::Range range = p_.RangeOf(start);
      vyr::TraverseRoot root{word, range};
      if (next == TokenDot) {
        if (ExprPtr chain = ParseAttributeChain(start, root)) return {std::move(chain), {}};
      }
      if (next == TokenDot || next == TokenOBrack) {
        // The suffix's steps join the root in chainSteps_, and the node gets them all at once.
        chainSteps_.emplace_back(std::move(root));
        return {MakeNode<ScopeTraversalExpr>(StepPack(), Span(start)), {}};
      }
      const StepPack::NamedStep only{word, Span(start)};
      return {MakeNode<ScopeTraversalExpr>(StepPack::OfNames(*arena_, {&only, 1}), Span(start)),
              {}};
    }
    case TokenNumberLit: {
      p_.Skip();
      vyr::Diagnostics diags;
      value::TypedValue v = NumberLitValue(start, diags);
      return {MakeNode<LiteralValueExpr>(std::move(v), Span(start)), std::move(diags)};
    }
    case TokenOBrack: return ParseTupleCons();
    case TokenOBrace: return ParseObjectCons();
    default: {
      vyr::Diagnostics diags;
      if (!p_.Recovery) {
        if (start.Type == TokenEOF) {
          diags.Append(
              ErrorDiag("Missing expression",
                        "Expected the start of an expression, but found the end of the file.",
                        p_.RangeOf(start)));
        } else {
          diags.Append(ErrorDiag(
              "Invalid expression",
              "Expected the start of an expression, but found an invalid expression token.",
              p_.RangeOf(start)));
        }
      }
      p_.SetRecovery();
      return {MakeNode<LiteralValueExpr>(value::DynamicVal(), p_.RangeOf(start)), std::move(diags)};
    }
  }
}

ExprResult TreeParser::ParseParentheses() {
  Token open = p_.Read();
  vyr::Diagnostics diags;
  if (!EnterNesting(open, diags)) {
    Token close = p_.Recover(TokenCParen);
    return {MakeNode<LiteralValueExpr>(value::DynamicVal(),
                                       RangeBetween(p_.RangeOf(open), p_.RangeOf(close))),
            std::move(diags)};
  }
  p_.PushIncludeNewlines(false);
  ExprResult inner = ParseExpression();
  if (inner.Diags.HasErrors()) {
    p_.Recover(TokenCParen);
    p_.PopIncludeNewlines();
    LeaveNesting();
    return inner;
  }
  diags = std::move(inner.Diags);
  Token close = p_.Peek();
  if (close.Type != TokenCParen) {
    diags.Append(ErrorDiag("Unbalanced parentheses",
                           "Expected a closing parenthesis to terminate the expression.",
                           p_.RangeOf(close), RangeBetween(p_.RangeOf(open), p_.RangeOf(close))));
    p_.SetRecovery();
  }
  p_.Skip();
  p_.PopIncludeNewlines();
  LeaveNesting();
  return {MakeNode<ParenthesesExpr>(inner.Expr, Between(Span(open), Span(close))),
          std::move(diags)};
}

// Unary operators apply to one term with its suffixes: "- -a.b" is -(-(a.b)). A run of
// operators is read in a loop and wrapped innermost first, so it costs no recursion.
ExprResult TreeParser::ParseUnary() {
  std::vector<std::pair<const Operation*, vyr::Range>> ops;
  while (true) {
    Token t = p_.Peek();
    if (t.Type == TokenBang) {
      ops.emplace_back(&OperationNot, p_.RangeOf(t));
    } else if (t.Type == TokenMinus) {
      ops.emplace_back(&OperationNegate, p_.RangeOf(t));
    } else {
      break;
    }
    p_.Skip();
  }
  ExprResult operand = ParseExpressionWithTraversals();
  ExprPtr val = operand.Expr;
  for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
    if (TooDeep(val->NestingDepth() + 1, it->second, operand.Diags)) break;
    val = MakeNode<UnaryOpExpr>(it->first, val, RangeBetween(it->second, val->Range()), it->second);
  }
  return {val, std::move(operand.Diags)};
}

ExprResult TreeParser::ParseQuotedTemplate() {
  Token open = p_.Read();
  TokenType closeType = OppositeBracket(open.Type);
  vyr::Diagnostics diags;
  if (!EnterNesting(open, diags)) {
    Token close = p_.Recover(closeType);
    return {MakeNode<LiteralValueExpr>(value::DynamicVal(),
                                       RangeBetween(p_.RangeOf(open), p_.RangeOf(close))),
            std::move(diags)};
  }
  if (open.Type == TokenOQuote) {
    // The common quoted string, one literal and the closing quote, made into the same tree as
    // the general template path makes of it.
    const Token* lit = p_.Peeker->RawAhead(0);
    const Token* close = lit == nullptr ? nullptr : p_.Peeker->RawAhead(1);
    if (close != nullptr && lit->Type == TokenQuotedLit && close->Type == TokenCQuote) {
      const Token litTok = p_.Read();
      const Token closeTok = p_.Read();
      LeaveNesting();
      // Text without escapes is its own bytes, read in place.
      StringLiteral text;
      const bool plain = IsPlainStringLiteral(litTok, p_.Peeker->Source());
      if (!plain) text = ParseStringLiteralToken(litTok, p_.Peeker->Source());
      const ExprLink part(arena_->Make<LiteralValueExpr>(
          literals_.Get(plain ? p_.BytesOf(litTok) : std::string_view(text.Text)), Span(litTok)));
      const ExprList parts(*arena_, 1, [part](std::size_t) { return part; });
      return {MakeNode<TemplateExpr>(parts, Between(Span(open), Span(closeTok))),
              std::move(text.Diags)};
    }
  }
  bool flush = open.Type == TokenOHeredoc && p_.BytesOf(open).size() >= 3 &&
               p_.BytesOf(open).substr(0, 3) == "<<-";
  InnerTemplate inner = ParseTemplateInner(closeType, flush);
  LeaveNesting();
  const NodeRange range = Between(Span(open), PrevSpan());
  if (inner.Passthru) {
    return {MakeNode<TemplateWrapExpr>(inner.Exprs.front(), range), std::move(inner.Diags)};
  }
  return {MakeNode<TemplateExpr>(std::move(inner.Exprs), range), std::move(inner.Diags)};
}

}  // namespace ovpolicy::vyr::vyrsyntax
