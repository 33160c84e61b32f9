// Traversal suffixes after a term (attributes, legacy and bracket indexes, splats) and the
// stand-alone absolute traversal parser.
#include <array>
#include <iterator>
#include <span>

#include "value/value.h"
#include "vyr/vyrsyntax/tree_parser.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// The two parts of a number token around its first dot, for the legacy index message.
std::pair<std::string, std::string> SplitAtDot(std::string_view text) {
  auto dot = text.find('.');
  return {std::string(text.substr(0, dot)), std::string(text.substr(dot + 1))};
}

}  // namespace

StepPack TreeParser::TakeChainSteps(std::size_t from) {
  const auto first = chainSteps_.begin() + static_cast<std::ptrdiff_t>(from);
  // The steps' ranges are of this parse's source, packed as the ranges of tokens are.
  chainSpans_.clear();
  for (auto it = first; it != chainSteps_.end(); ++it) {
    chainSpans_.push_back(SourceSpan(it->SourceRange()));
  }
  StepPack steps(*arena_, std::span<vyr::Traverser>(first, chainSteps_.end()), chainSpans_);
  chainSteps_.erase(first, chainSteps_.end());
  return steps;
}

void TreeParser::KeepChainSteps(StepPack& steps, std::size_t from) {
  if (chainSteps_.size() == from) return;
  // The node's own steps wait in front of the new ones (see HandOverSteps).
  steps = TakeChainSteps(from);
}

void TreeParser::HandOverSteps(StepPack& steps, const Node& owner) {
  for (std::size_t i = 0; i < steps.size(); ++i) chainSteps_.push_back(steps.Step(i, owner));
  // The old list stays in the arena, which releases what it holds.
  steps = StepPack();
}

ExprPtr TreeParser::ParseAttributeChain(const Token& name, vyr::TraverseRoot& root) {
  const Peeker& peeker = *p_.Peeker;
  std::size_t steps = 0;
  const Token* after = nullptr;
  for (;; ++steps) {
    const Token* dot = peeker.RawAhead(2 * steps);
    if (dot == nullptr) return nullptr;
    if (dot->Type != TokenDot) {
      after = dot;
      break;
    }
    const Token* attr = peeker.RawAhead(2 * steps + 1);
    if (attr == nullptr || attr->Type != TokenIdent) return nullptr;
  }
  // A hidden token after the chain might hide a step after it; an index step goes the
  // general way.
  const TokenType end = after->Type;
  if (steps == 0 || end == TokenOBrack || end == TokenComment ||
      (end == TokenNewline && !peeker.IncludingNewlines())) {
    return nullptr;
  }
  // Names alone: packed straight from the tokens, gathered on the stack for a short chain.
  std::array<StepPack::NamedStep, 8> shortChain;
  std::span<StepPack::NamedStep> names;
  if (steps < shortChain.size()) {
    names = std::span(shortChain).first(steps + 1);
  } else {
    chainNames_.resize(steps + 1);
    names = chainNames_;
  }
  names[0] = {root.Name.View(), Span(name)};
  Token last = name;
  for (std::size_t i = 1; i <= steps; ++i) {
    const Token dot = p_.Read();
    last = p_.Read();
    names[i] = {p_.BytesOf(last), Between(Span(dot), Span(last))};
  }
  return MakeNode<ScopeTraversalExpr>(StepPack::OfNames(*arena_, names),
                                      Between(Span(name), Span(last)));
}

ExprResult TreeParser::ParseExpressionTraversals(ExprPtr from, bool fresh, std::size_t pending) {
  vyr::Diagnostics diags;
  // The chain's nodes start where `from` does; its range is read once, as a traversal node
  // that `from` was may grow in place below.
  const NodeRange fromSpan = SpanOf(*from);
  const auto fromTo = [&](const vyr::Range& end) { return Between(fromSpan, Pack(end)); };
  const auto fromToSpan = [&](NodeRange end) { return Between(fromSpan, end); };
  ExprPtr ret = std::move(from);
  // The traversal node that this chain has made and still extends: the builder's own mutable
  // view of `ret`, dropped whenever `ret` becomes another node.
  std::shared_ptr<ScopeTraversalExpr> ownScope;
  std::shared_ptr<RelativeTraversalExpr> ownRel;
  // The static steps that the chain adds to that node wait in chainSteps_ from here on (the
  // calls for index keys and splats in between use the room after them and leave it empty);
  // the node gets them when the chain moves on to another node or ends.
  const std::size_t base = chainSteps_.size() - pending;
  if (pending > 0) {
    ownScope = std::const_pointer_cast<ScopeTraversalExpr>(
        std::static_pointer_cast<const ScopeTraversalExpr>(ret));
  }
  auto keepSteps = [&]() {
    if (ownScope) {
      KeepChainSteps(ownScope->Steps, base);
    } else if (ownRel) {
      KeepChainSteps(ownRel->Steps, base);
    }
  };
  auto setRet = [&](ExprPtr e) {
    keepSteps();
    ret = std::move(e);
    ownScope.reset();
    ownRel.reset();
  };
  // Appends a static step: onto a traversal node (in place when nothing else holds it, as
  // for the term just parsed, else onto a copy), or around a new relative traversal; gives up
  // the chain when that would nest too deep. `span` is `range` packed.
  auto append = [&](vyr::Traverser&& step, const vyr::Range& range, NodeRange span) -> bool {
    if (!ownScope && !ownRel) {
      // Only this chain holds `ret`, which the parser built as a mutable node. (Links inside
      // a tree own nothing, so their counts cannot tell.)
      const bool unshared = fresh;
      if (ret->Kind() == ExprKind::ScopeTraversal) {
        const auto& scope = static_cast<const ScopeTraversalExpr&>(*ret);
        ownScope = unshared ? std::const_pointer_cast<ScopeTraversalExpr>(
                                  std::static_pointer_cast<const ScopeTraversalExpr>(ret))
                            : MakeNode<ScopeTraversalExpr>(StepPack(), scope.SrcRange());
        // The steps the node has wait with the chain's, for one list of them all.
        if (unshared) {
          HandOverSteps(ownScope->Steps, *ownScope);
        } else {
          for (std::size_t i = 0; i < scope.Steps.size(); ++i) {
            chainSteps_.push_back(scope.Steps.Step(i, scope));
          }
        }
        ret = ownScope;
      } else if (ret->Kind() == ExprKind::RelativeTraversal) {
        const auto& rel = static_cast<const RelativeTraversalExpr&>(*ret);
        ownRel = unshared ? std::const_pointer_cast<RelativeTraversalExpr>(
                                std::static_pointer_cast<const RelativeTraversalExpr>(ret))
                          : MakeNode<RelativeTraversalExpr>(rel.Source, StepPack(), rel.SrcRange());
        if (unshared) {
          HandOverSteps(ownRel->Steps, *ownRel);
        } else {
          for (std::size_t i = 0; i < rel.Steps.size(); ++i) {
            chainSteps_.push_back(rel.Steps.Step(i, rel));
          }
        }
        ret = ownRel;
      } else {
        if (ret->NestingDepth() + 1 > static_cast<std::uint32_t>(kMaxNestingDepth)) {
          TooDeep(kMaxNestingDepth + 1, range, diags);
          return false;
        }
        ownRel = MakeNode<RelativeTraversalExpr>(ret, StepPack(), Between(SpanOf(*ret), span));
        ret = ownRel;
        chainSteps_.push_back(std::move(step));
        return true;
      }
    }
    chainSteps_.push_back(std::move(step));
    if (ownScope) {
      ownScope->SrcSpan = Between(ownScope->SrcSpan, span);
    } else {
      ownRel->SrcSpan = Between(ownRel->SrcSpan, span);
    }
    return true;
  };

  while (true) {
    const TokenType next = p_.PeekType();
    if (next == TokenDot) {
      Token dot = p_.Read();
      Token attr = p_.Peek();
      if (attr.Type == TokenIdent) {
        p_.Skip();
        const vyr::Range range = p_.RangeFromTo(dot, attr);
        if (!append(vyr::TraverseAttr{p_.BytesOf(attr), range}, range,
                    Between(Span(dot), Span(attr)))) {
          break;
        }
      } else if (attr.Type == TokenNumberLit) {
        p_.Skip();
        value::TypedValue key;
        if (p_.BytesOf(attr).find('.') != std::string_view::npos) {
          auto [a, b] = SplitAtDot(p_.BytesOf(attr));
          diags.Append(
              ErrorDiag("Invalid legacy index syntax",
                        "When using the legacy index syntax, chaining two indexes together "
                        "is not permitted. Use the proper index syntax instead, like [" +
                            a + "][" + b + "].",
                        p_.RangeOf(attr)));
          key = value::DynamicVal();
        } else {
          key = NumberLitValue(attr, diags);
        }
        const vyr::Range range = p_.RangeFromTo(dot, attr);
        if (!append(vyr::TraverseIndex{std::move(key), range}, range,
                    Between(Span(dot), Span(attr)))) {
          break;
        }
      } else if (attr.Type == TokenStar) {
        // Attribute-only splat: the .name and .N steps after the star apply to each element.
        Token star = p_.Read();
        // The steps gather after the chain's own in chainSteps_.
        const std::size_t eachBase = chainSteps_.size();
        vyr::Range firstRange = p_.NextRange();
        vyr::Range lastRange = p_.RangeOf(star);
        bool dropped = false;
        while (p_.PeekType() == TokenDot) {
          Token sdot = p_.Read();
          Token s = p_.Peek();
          if (s.Type == TokenNumberLit) {
            p_.Skip();
            value::TypedValue key;
            if (p_.BytesOf(s).find('.') != std::string_view::npos) {
              auto [a, b] = SplitAtDot(p_.BytesOf(s));
              diags.Append(ErrorDiag(
                  "Invalid legacy index syntax",
                  "When using the legacy index syntax, chaining two indexes together is not "
                  "permitted. Use the proper index syntax with a full splat expression [*] "
                  "instead, like [" +
                      a + "][" + b + "].",
                  p_.RangeOf(star)));
              key = value::DynamicVal();
            } else {
              key = NumberLitValue(s, diags);
            }
            chainSteps_.emplace_back(
                vyr::TraverseIndex{std::move(key), RangeBetween(p_.RangeOf(sdot), p_.RangeOf(s))});
            lastRange = p_.RangeOf(s);
          } else if (s.Type == TokenIdent) {
            p_.Skip();
            chainSteps_.emplace_back(
                vyr::TraverseAttr{p_.BytesOf(s), RangeBetween(p_.RangeOf(sdot), p_.RangeOf(s))});
            lastRange = p_.RangeOf(s);
          } else {
            if (!p_.Recovery) {
              if (s.Type == TokenStar) {
                diags.Append(ErrorDiag("Nested splat expression not allowed",
                                       "A splat expression (*) cannot be used inside another "
                                       "attribute-only splat expression.",
                                       p_.RangeOf(s)));
              } else {
                diags.Append(ErrorDiag("Invalid attribute name",
                                       "An attribute name is required after a dot.",
                                       p_.RangeOf(star)));
              }
            }
            p_.SetRecovery();
            dropped = true;
            break;
          }
        }
        if (dropped) {
          chainSteps_.erase(chainSteps_.begin() + static_cast<std::ptrdiff_t>(eachBase),
                            chainSteps_.end());
          continue;
        }
        vyr::Range marker = RangeBetween(p_.RangeOf(dot), p_.RangeOf(star));
        auto item = MakeNode<AnonSymbolExpr>(marker);
        ExprPtr each = item;
        if (chainSteps_.size() > eachBase) {
          each = MakeNode<RelativeTraversalExpr>(item, TakeChainSteps(eachBase),
                                                 RangeBetween(firstRange, lastRange));
        }
        if (TooDeep(std::max(ret->NestingDepth(), each->NestingDepth()) + 1, marker, diags)) break;
        setRet(MakeNode<SplatExpr>(ret, each, item, fromTo(lastRange), marker));
      } else {
        diags.Append(ErrorDiag("Invalid attribute name",
                               "An attribute name is required after a dot.", p_.RangeOf(attr)));
        setRet(MakeNode<ExprSyntaxError>(value::DynamicVal(), diags.Clone(),
                                         fromTo(p_.RangeOf(attr))));
        p_.SetRecovery();
      }
      continue;
    }

    if (next != TokenOBrack) break;
    Token open = p_.Read();
    if (p_.PeekType() == TokenStar) {
      // Full splat: every suffix that follows applies to each element.
      p_.Skip();
      Token close = p_.Read();
      if (close.Type != TokenCBrack && !p_.Recovery) {
        diags.Append(ErrorDiag("Missing close bracket on splat index",
                               "The star for a full splat operator must be immediately followed "
                               "by a closing bracket (\"]\").",
                               p_.RangeOf(close)));
        close = p_.Recover(TokenCBrack);
      }
      vyr::Range marker = RangeBetween(p_.RangeOf(open), p_.RangeOf(close));
      if (!EnterNesting(marker, diags)) break;
      auto item = MakeNode<AnonSymbolExpr>(marker);
      ExprResult each = ParseExpressionTraversals(item, false);
      LeaveNesting();
      diags.Extend(each.Diags);
      if (TooDeep(std::max(ret->NestingDepth(), each.Expr->NestingDepth()) + 1, marker, diags))
        break;
      setRet(
          MakeNode<SplatExpr>(ret, each.Expr, item, Between(fromSpan, SpanOf(*each.Expr)), marker));
      continue;
    }

    // Index brackets.
    if (!EnterNesting(open, diags)) {
      p_.Recover(TokenCBrack);
      break;
    }
    p_.PushIncludeNewlines(false);
    ExprResult key = ParseExpression();
    diags.Extend(key.Diags);
    Token close;
    if (p_.Recovery && key.Diags.HasErrors()) {
      close = p_.Recover(TokenCBrack);
    } else {
      close = p_.Read();
      if (close.Type != TokenCBrack && !p_.Recovery) {
        diags.Append(ErrorDiag("Missing close bracket on index",
                               "The index operator must end with a closing bracket (\"]\").",
                               p_.RangeOf(close)));
        close = p_.Recover(TokenCBrack);
      }
    }
    p_.PopIncludeNewlines();
    LeaveNesting();
    vyr::Range bracket = p_.RangeFromTo(open, close);
    const NodeRange bracketSpan = Between(Span(open), Span(close));
    const Expression& keyExpr = *key.Expr;
    const auto* lit = keyExpr.Kind() == ExprKind::LiteralValue
                          ? static_cast<const LiteralValueExpr*>(&keyExpr)
                          : nullptr;
    const auto* tmpl =
        keyExpr.Kind() == ExprKind::Template ? static_cast<const TemplateExpr*>(&keyExpr) : nullptr;
    if (lit != nullptr) {
      if (!append(vyr::TraverseIndex{lit->Val, bracket}, bracket, bracketSpan)) break;
    } else if (tmpl != nullptr && tmpl->IsStringLiteral()) {
      // A quoted key of plain text is a constant: the template's only part is its literal.
      const auto* part = static_cast<const LiteralValueExpr*>(tmpl->Parts.front().Get());
      if (!append(vyr::TraverseIndex{part->Val, bracket}, bracket, bracketSpan)) break;
    } else {
      if (TooDeep(std::max(ret->NestingDepth(), key.Expr->NestingDepth()) + 1, bracket, diags))
        break;
      setRet(MakeNode<IndexExpr>(ret, key.Expr, fromToSpan(bracketSpan), Span(open), bracketSpan));
    }
  }
  keepSteps();
  return {ret, std::move(diags)};
}

std::optional<vyr::Traversal> TreeParser::ParseTraversal(bool allowSplats,
                                                         vyr::Diagnostics& diags) {
  Token first = p_.Read();
  if (first.Type != TokenIdent) {
    diags.Append(
        ErrorDiag("Variable name required", "Must begin with a variable name.", p_.RangeOf(first)));
    return std::nullopt;
  }
  // What this returns leaves the parse: its steps are on the heap.
  vyr::Traversal::StepList steps(vyr::Traversal::Heap());
  steps.emplace_back(vyr::TraverseRoot{p_.BytesOf(first), p_.RangeOf(first)});
  auto done = [&]() { return vyr::Traversal(std::move(steps)); };
  while (true) {
    Token next = p_.Peek();
    if (next.Type == TokenEOF) return done();
    if (next.Type == TokenDot) {
      Token dot = p_.Read();
      Token name = p_.Read();
      if (name.Type == TokenIdent) {
        steps.emplace_back(
            vyr::TraverseAttr{p_.BytesOf(name), RangeBetween(p_.RangeOf(dot), p_.RangeOf(name))});
        continue;
      }
      diags.Append(ErrorDiag("Attribute name required",
                             name.Type == TokenStar ? "Splat expressions (.*) may not be used here."
                                                    : "Dot must be followed by attribute name.",
                             p_.RangeOf(name), RangeBetween(p_.RangeOf(first), p_.RangeOf(name))));
      return done();
    }
    if (next.Type == TokenOBrack) {
      Token open = p_.Read();
      Token keyTok = p_.Peek();
      std::optional<vyr::Traverser> step;
      Token close;
      if (keyTok.Type == TokenStar && allowSplats) {
        p_.Skip();
        close = p_.Read();
        step.emplace(vyr::TraverseSplat{vyr::Traversal(),
                                        RangeBetween(p_.RangeOf(open), p_.RangeOf(close))});
      } else if (keyTok.Type == TokenNumberLit) {
        p_.Skip();
        value::TypedValue key = NumberLitValue(keyTok, diags);
        close = p_.Read();
        step.emplace(
            vyr::TraverseIndex{std::move(key), RangeBetween(p_.RangeOf(open), p_.RangeOf(close))});
      } else if (keyTok.Type == TokenOQuote) {
        QuotedStringLiteral str = p_.ParseQuotedStringLiteral();
        diags.Extend(str.Diags);
        close = p_.Read();
        step.emplace(vyr::TraverseIndex{literals_.Get(str.Text),
                                        RangeBetween(p_.RangeOf(open), p_.RangeOf(close))});
      } else {
        if (keyTok.Type == TokenStar) {
          diags.Append(
              ErrorDiag("Attribute name required", "Splat expressions ([*]) may not be used here.",
                        p_.RangeOf(keyTok), RangeBetween(p_.RangeOf(first), p_.RangeOf(keyTok))));
        } else {
          diags.Append(ErrorDiag("Index value required",
                                 "Index brackets must contain either a literal number or a literal "
                                 "string.",
                                 p_.RangeOf(keyTok),
                                 RangeBetween(p_.RangeOf(first), p_.RangeOf(keyTok))));
        }
        return done();
      }
      if (close.Type != TokenCBrack) {
        diags.Append(
            ErrorDiag("Unclosed index brackets", "Index key must be followed by a closing bracket.",
                      p_.RangeOf(close), RangeBetween(p_.RangeOf(open), p_.RangeOf(close))));
      }
      steps.push_back(std::move(*step));
      if (diags.HasErrors()) return done();
      continue;
    }
    diags.Append(ErrorDiag("Invalid character",
                           "Expected an attribute access or an index operator.", p_.RangeOf(next),
                           RangeBetween(p_.RangeOf(first), p_.RangeOf(next))));
    return done();
  }
}

}  // namespace ovpolicy::vyr::vyrsyntax
