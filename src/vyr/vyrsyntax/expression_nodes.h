// The expression nodes of the native syntax (data, ranges and walking; evaluation comes with
// the evaluation of each node kind).
#pragma once

// Thread-safety: immutable; safe to share.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "value/typed_value.h"
#include "vyr/diagnostic.h"
#include "vyr/range.h"
#include "vyr/static_expr.h"
#include "vyr/step_name.h"
#include "vyr/traversal.h"
#include "vyr/vyrsyntax/node.h"
#include "vyr/vyrsyntax/operation.h"
#include "vyr/vyrsyntax/step_pack.h"

namespace ovpolicy::vyr::vyrsyntax {

/// A constant: a number, `true`, `false`, `null`, literal template text, or the unknown value
/// the parser leaves where an expression could not start.
class LiteralValueExpr final : public ExpressionOf<ExprKind::LiteralValue> {
 public:
  LiteralValueExpr(value::TypedValue val, NodeRange range) : Val(std::move(val)), SrcSpan(range) {}

  value::TypedValue Val;
  NodeRange SrcSpan;
  /// `SrcSpan` as a full range.
  vyr::Range SrcRange() const { return Expand(SrcSpan); }

  vyr::Range Range() const override { return Expand(SrcSpan); }
  vyr::Range StartRange() const override { return Expand(SrcSpan); }
  void WalkChildNodes(const InternalWalkFunc&) const override {}
  /// The static traversal view: a root named "null", "true" or "false" for those literals.
  std::optional<vyr::Traversal> AsTraversal() const;
  /// The name of that root ("null", "true" or "false"), or null for any other literal.
  const char* KeywordName() const;
  /// Reports whether destroying the node releases anything (a value held in a shared node).
  bool NeedsDestruction() const { return !Val.HoldsNothingToRelease(); }
};

/// A variable reference with the static steps after it (an absolute traversal).
class ScopeTraversalExpr final : public ExpressionOf<ExprKind::ScopeTraversal> {
 public:
  /// A node of `steps`, kept as they are (a parse's, in its arena).
  ScopeTraversalExpr(StepPack steps, NodeRange range) : Steps(std::move(steps)), SrcSpan(range) {}
  /// A node of the steps of `traversal`, in a block of its own, without their ranges.
  ScopeTraversalExpr(const vyr::Traversal& traversal, NodeRange range)
      : Steps(StepPack::OnHeap(traversal)), SrcSpan(range) {}
  ~ScopeTraversalExpr() { Steps.Release(); }

  StepPack Steps;
  NodeRange SrcSpan;
  /// `SrcSpan` as a full range.
  vyr::Range SrcRange() const { return Expand(SrcSpan); }
  /// The steps as a traversal on the heap.
  vyr::Traversal Traversal() const { return Steps.Unpack(*this); }

  vyr::Range Range() const override { return Expand(SrcSpan); }
  vyr::Range StartRange() const override { return Expand(SrcSpan); }
  void WalkChildNodes(const InternalWalkFunc&) const override {}
  /// The static traversal view: the traversal itself.
  std::optional<vyr::Traversal> AsTraversal() const { return Traversal(); }
  /// Reports whether destroying the node releases anything (steps in a block of their own).
  bool NeedsDestruction() const { return Steps.OwnsBlock(); }
};

/// Static attribute and index steps applied to the value of another expression.
class RelativeTraversalExpr final : public ExpressionOf<ExprKind::RelativeTraversal> {
 public:
  /// A node of `steps`, kept as they are (a parse's, in its arena).
  RelativeTraversalExpr(ExprLink source, StepPack steps, NodeRange range)
      : Source(std::move(source)), Steps(std::move(steps)), SrcSpan(range) {}
  /// A node of the steps of `traversal`, in a block of their own, without their ranges.
  RelativeTraversalExpr(ExprLink source, const vyr::Traversal& traversal, NodeRange range)
      : Source(std::move(source)), Steps(StepPack::OnHeap(traversal)), SrcSpan(range) {}
  ~RelativeTraversalExpr() { Steps.Release(); }

  ExprLink Source;
  StepPack Steps;
  NodeRange SrcSpan;
  /// `SrcSpan` as a full range.
  vyr::Range SrcRange() const { return Expand(SrcSpan); }
  /// The steps as a traversal on the heap.
  vyr::Traversal Traversal() const { return Steps.Unpack(*this); }

  vyr::Range Range() const override { return Expand(SrcSpan); }
  vyr::Range StartRange() const override { return Expand(SrcSpan); }
  void WalkChildNodes(const InternalWalkFunc& fn) const override { fn(*Source); }
  /// The static traversal view: the source's static traversal followed by these steps, or none.
  std::optional<vyr::Traversal> AsTraversal() const;
  /// Reports whether destroying the node releases anything (steps in a block of their own).
  bool NeedsDestruction() const { return Steps.OwnsBlock(); }
};

/// An expression in parentheses.
class ParenthesesExpr final : public ExpressionOf<ExprKind::Parentheses> {
 public:
  /// The arena skips its destructor: it holds only links, ranges and plain values.
  static constexpr bool kNothingToDestroy = true;
  ParenthesesExpr(ExprLink expr, NodeRange range) : Expression(std::move(expr)), SrcSpan(range) {}

  ExprLink Expression;
  NodeRange SrcSpan;
  /// `SrcSpan` as a full range.
  vyr::Range SrcRange() const { return Expand(SrcSpan); }

  vyr::Range Range() const override { return Expand(SrcSpan); }
  vyr::Range StartRange() const override { return Expression->StartRange(); }
  std::vector<vyr::Traversal> Variables() const override { return Expression->Variables(); }
  void WalkChildNodes(const InternalWalkFunc& fn) const override { fn(*Expression); }
};

/// Indexing with a computed key: `Collection[Key]`.
class IndexExpr final : public ExpressionOf<ExprKind::Index> {
 public:
  /// The arena skips its destructor: it holds only links, ranges and plain values.
  static constexpr bool kNothingToDestroy = true;
  IndexExpr(ExprLink coll, ExprLink key, NodeRange range, NodeRange open, NodeRange bracket)
      : Collection(std::move(coll)),
        Key(std::move(key)),
        SrcSpan(range),
        OpenSpan(open),
        BracketSpan(bracket) {}

  ExprLink Collection;
  ExprLink Key;
  NodeRange SrcSpan;
  /// `SrcSpan` as a full range.
  vyr::Range SrcRange() const { return Expand(SrcSpan); }
  NodeRange OpenSpan;
  /// `OpenSpan` as a full range.
  vyr::Range OpenRange() const { return Expand(OpenSpan); }
  NodeRange BracketSpan;
  /// `BracketSpan` as a full range.
  vyr::Range BracketRange() const { return Expand(BracketSpan); }

  vyr::Range Range() const override { return Expand(SrcSpan); }
  vyr::Range StartRange() const override { return Expand(OpenSpan); }
  void WalkChildNodes(const InternalWalkFunc& fn) const override {
    fn(*Collection);
    fn(*Key);
  }
};

/// A tuple constructor `[a, b, ...]`.
class TupleConsExpr final : public ExpressionOf<ExprKind::TupleCons> {
 public:
  /// The arena skips its destructor: it holds only links, ranges and plain values.
  static constexpr bool kNothingToDestroy = true;
  TupleConsExpr(vyrsyntax::ExprList exprs, NodeRange range, NodeRange open)
      : Exprs(exprs), SrcSpan(range), OpenSpan(open) {}

  vyrsyntax::ExprList Exprs;
  NodeRange SrcSpan;
  /// `SrcSpan` as a full range.
  vyr::Range SrcRange() const { return Expand(SrcSpan); }
  NodeRange OpenSpan;
  /// `OpenSpan` as a full range.
  vyr::Range OpenRange() const { return Expand(OpenSpan); }

  vyr::Range Range() const override { return Expand(SrcSpan); }
  vyr::Range StartRange() const override { return Expand(OpenSpan); }
  void WalkChildNodes(const InternalWalkFunc& fn) const override {
    for (const auto& e : Exprs) fn(*e);
  }
  /// The depth from the elements, without a walk.
  void UpdateNestingDepth() override { SetNestingDepth(DeepestOf(Exprs) + 1); }
  /// The static list view: the element expressions, in order.
  std::optional<std::vector<vyr::ExpressionPtr>> ExprList() const;
};

/// The wrapper around every object key: a bare name is the key's literal text unless
/// `ForceNonLiteral` (a key that began with a parenthesis) asks for evaluation.
class ObjectConsKeyExpr final : public ExpressionOf<ExprKind::ObjectConsKey> {
 public:
  /// The arena skips its destructor: it holds only links, ranges and plain values.
  static constexpr bool kNothingToDestroy = true;
  ObjectConsKeyExpr(ExprLink wrapped, bool forceNonLiteral)
      : Wrapped(std::move(wrapped)), ForceNonLiteral(forceNonLiteral) {}

  ExprLink Wrapped;
  bool ForceNonLiteral;

  vyr::Range Range() const override { return Wrapped->Range(); }
  vyr::Range StartRange() const override { return Wrapped->StartRange(); }
  /// Visits `Wrapped` unless the key reads as a bare name.
  void WalkChildNodes(const InternalWalkFunc& fn) const override;
  /// The name when `Wrapped` reads statically as a single root step, else empty.
  std::string LiteralName() const;
  /// The static traversal view: none with `ForceNonLiteral`, else `Wrapped`'s static traversal.
  std::optional<vyr::Traversal> AsTraversal() const;
};

/// One `key = value` item of an object constructor.
struct ObjectConsItem {
  ExprLink KeyExpr;
  ExprLink ValueExpr;
};

/// An object constructor `{k = v, ...}`.
class ObjectConsExpr final : public ExpressionOf<ExprKind::ObjectCons> {
 public:
  /// The arena skips its destructor: it holds only links, ranges and plain values.
  static constexpr bool kNothingToDestroy = true;
  ObjectConsExpr(NodeList<ObjectConsItem> items, NodeRange range, NodeRange open)
      : Items(items), SrcSpan(range), OpenSpan(open) {}

  NodeList<ObjectConsItem> Items;
  NodeRange SrcSpan;
  /// `SrcSpan` as a full range.
  vyr::Range SrcRange() const { return Expand(SrcSpan); }
  NodeRange OpenSpan;
  /// `OpenSpan` as a full range.
  vyr::Range OpenRange() const { return Expand(OpenSpan); }

  vyr::Range Range() const override { return Expand(SrcSpan); }
  vyr::Range StartRange() const override { return Expand(OpenSpan); }
  void WalkChildNodes(const InternalWalkFunc& fn) const override {
    for (const auto& item : Items) {
      fn(*item.KeyExpr);
      fn(*item.ValueExpr);
    }
  }
  /// The depth from the keys and values, without a walk.
  void UpdateNestingDepth() override;
  /// The static map view: one pair per item, the key being the `ObjectConsKeyExpr` itself.
  std::optional<std::vector<vyr::KeyValuePair>> ExprMap() const;
};

/// The placeholder for the current element inside a splat's `Each`. Splat evaluation binds it
/// to each element in a fresh child context (`EvalContext::NewPlaceholderChild`); where no
/// context binds it, it evaluates to the unknown of the dynamic type.
class AnonSymbolExpr final : public ExpressionOf<ExprKind::AnonSymbol> {
 public:
  /// The arena skips its destructor: it holds only links, ranges and plain values.
  static constexpr bool kNothingToDestroy = true;
  explicit AnonSymbolExpr(NodeRange range) : SrcSpan(range) {}

  NodeRange SrcSpan;
  /// `SrcSpan` as a full range.
  vyr::Range SrcRange() const { return Expand(SrcSpan); }

  vyr::Range Range() const override { return Expand(SrcSpan); }
  vyr::Range StartRange() const override { return Expand(SrcSpan); }
  void WalkChildNodes(const InternalWalkFunc&) const override {}
};

/// A splat: `Each` (built on `Item`) applied to every element of `Source`.
class SplatExpr final : public ExpressionOf<ExprKind::Splat> {
 public:
  /// The arena skips its destructor: it holds only links, ranges and plain values.
  static constexpr bool kNothingToDestroy = true;
  SplatExpr(ExprLink source, ExprLink each, NodeLink<const AnonSymbolExpr> item, NodeRange range,
            NodeRange marker)
      : Source(std::move(source)),
        Each(std::move(each)),
        Item(std::move(item)),
        SrcSpan(range),
        MarkerSpan(marker) {}

  ExprLink Source;
  ExprLink Each;
  NodeLink<const AnonSymbolExpr> Item;
  NodeRange SrcSpan;
  /// `SrcSpan` as a full range.
  vyr::Range SrcRange() const { return Expand(SrcSpan); }
  NodeRange MarkerSpan;
  /// `MarkerSpan` as a full range.
  vyr::Range MarkerRange() const { return Expand(MarkerSpan); }

  vyr::Range Range() const override { return Expand(SrcSpan); }
  vyr::Range StartRange() const override { return Expand(MarkerSpan); }
  void WalkChildNodes(const InternalWalkFunc& fn) const override {
    fn(*Source);
    fn(*Each);
  }
};

/// What the parser leaves where an expression failed to parse.
class ExprSyntaxError final : public ExpressionOf<ExprKind::SyntaxError> {
 public:
  ExprSyntaxError(value::TypedValue placeholder, vyr::Diagnostics diags, NodeRange range)
      : Placeholder(std::move(placeholder)), ParseDiags(std::move(diags)), SrcSpan(range) {}

  value::TypedValue Placeholder;
  /// The errors found while parsing this expression. The list is private to the node: readers
  /// that hand the diagnostics on (evaluation) take `CopyParseDiags`, never these objects.
  vyr::Diagnostics ParseDiags;
  NodeRange SrcSpan;
  /// `SrcSpan` as a full range.
  vyr::Range SrcRange() const { return Expand(SrcSpan); }

  vyr::Range Range() const override { return Expand(SrcSpan); }
  vyr::Range StartRange() const override { return Expand(SrcSpan); }
  void WalkChildNodes(const InternalWalkFunc&) const override {}
  /// Fresh copies of `ParseDiags`, so that a caller changing one never changes the tree.
  vyr::Diagnostics CopyParseDiags() const { return ParseDiags.Clone(); }
};

/// A binary operation `LHS Op RHS`.
///
/// Operator chains are folded to the left, so `a + b + c + ...` is a tree as high as the chain
/// is long; every pass over the tree follows the left operands in a loop and recurses only into
/// the right ones. `NestingDepth` counts accordingly: the left operand is at the node's own
/// level and only the right one is nested.
class BinaryOpExpr final : public ExpressionOf<ExprKind::BinaryOp> {
 public:
  /// The arena skips its destructor: it holds only links, ranges and plain values.
  static constexpr bool kNothingToDestroy = true;
  BinaryOpExpr(ExprLink lhs, const Operation* op, ExprLink rhs, NodeRange range)
      : LHS(std::move(lhs)), Op(op), RHS(std::move(rhs)), SrcSpan(range) {}

  ExprLink LHS;
  const Operation* Op;
  ExprLink RHS;
  NodeRange SrcSpan;
  /// `SrcSpan` as a full range.
  vyr::Range SrcRange() const { return Expand(SrcSpan); }

  vyr::Range Range() const override { return Expand(SrcSpan); }
  /// The `StartRange` of the leftmost operand of the chain.
  vyr::Range StartRange() const override;
  void WalkChildNodes(const InternalWalkFunc& fn) const override {
    fn(*LHS);
    fn(*RHS);
  }
  /// Sets `NestingDepth` to `ChainNestingDepth` of the operands.
  void UpdateNestingDepth() override;

  /// The `NestingDepth` of a binary operation over `lhs` and `rhs`: that of `lhs`, or one more
  /// than that of `rhs` when deeper.
  static std::uint32_t ChainNestingDepth(const Expression& lhs, const Expression& rhs);
  /// The operation that `expr` is, or null when it is no binary operation.
  static const BinaryOpExpr* As(const Expression& expr);
};

/// A unary operation `!Val` or `-Val`.
class UnaryOpExpr final : public ExpressionOf<ExprKind::UnaryOp> {
 public:
  /// The arena skips its destructor: it holds only links, ranges and plain values.
  static constexpr bool kNothingToDestroy = true;
  UnaryOpExpr(const Operation* op, ExprLink val, NodeRange range, NodeRange symbol)
      : Op(op), Val(std::move(val)), SrcSpan(range), SymbolSpan(symbol) {}

  const Operation* Op;
  ExprLink Val;
  NodeRange SrcSpan;
  /// `SrcSpan` as a full range.
  vyr::Range SrcRange() const { return Expand(SrcSpan); }
  NodeRange SymbolSpan;
  /// `SymbolSpan` as a full range.
  vyr::Range SymbolRange() const { return Expand(SymbolSpan); }

  vyr::Range Range() const override { return Expand(SrcSpan); }
  vyr::Range StartRange() const override { return Expand(SymbolSpan); }
  void WalkChildNodes(const InternalWalkFunc& fn) const override { fn(*Val); }
};

/// The conditional operator `Condition ? TrueResult : FalseResult`.
class ConditionalExpr final : public ExpressionOf<ExprKind::Conditional> {
 public:
  /// The arena skips its destructor: it holds only links, ranges and plain values.
  static constexpr bool kNothingToDestroy = true;
  ConditionalExpr(ExprLink cond, ExprLink t, ExprLink f, NodeRange range)
      : Condition(std::move(cond)),
        TrueResult(std::move(t)),
        FalseResult(std::move(f)),
        SrcSpan(range) {}

  ExprLink Condition;
  ExprLink TrueResult;
  ExprLink FalseResult;
  NodeRange SrcSpan;
  /// `SrcSpan` as a full range.
  vyr::Range SrcRange() const { return Expand(SrcSpan); }

  vyr::Range Range() const override { return Expand(SrcSpan); }
  vyr::Range StartRange() const override { return Condition->StartRange(); }
  void WalkChildNodes(const InternalWalkFunc& fn) const override {
    fn(*Condition);
    fn(*TrueResult);
    fn(*FalseResult);
  }
  /// The depth from the three parts, without a walk.
  void UpdateNestingDepth() override {
    SetNestingDepth(std::max({Condition->NestingDepth(), TrueResult->NestingDepth(),
                              FalseResult->NestingDepth()}) +
                    1);
  }
};

/// A `for` expression: the tuple form `[for ...]`, or the object form `{for ...}` when
/// `KeyExpr` is present.
class ForExpr final : public ExpressionOf<ExprKind::For> {
 public:
  ForExpr() = default;
  /// A `for` expression over the names `keyVar` (empty for none) and `valVar`.
  ForExpr(std::string_view keyVar, std::string_view valVar) : KeyVar(keyVar), ValVar(valVar) {}

  vyr::StepName KeyVar;  // empty without a key variable
  vyr::StepName ValVar;
  ExprLink CollExpr;
  ExprLink KeyExpr;  // null without "=>"
  ExprLink ValExpr;
  ExprLink CondExpr;  // null without "if"
  bool Group = false;
  NodeRange SrcSpan;
  /// `SrcSpan` as a full range.
  vyr::Range SrcRange() const { return Expand(SrcSpan); }
  NodeRange OpenSpan;
  /// `OpenSpan` as a full range.
  vyr::Range OpenRange() const { return Expand(OpenSpan); }
  NodeRange CloseSpan;
  /// `CloseSpan` as a full range.
  vyr::Range CloseRange() const { return Expand(CloseSpan); }

  vyr::Range Range() const override { return Expand(SrcSpan); }
  vyr::Range StartRange() const override { return Expand(OpenSpan); }
  /// Visits `CollExpr`, then `ChildScope` nodes (with the key and value names) around
  /// `KeyExpr` (when present), `ValExpr` and `CondExpr` (when present).
  void WalkChildNodes(const InternalWalkFunc& fn) const override;
  /// Computes `NestingDepth` from the parts without making scopes.
  void UpdateNestingDepth() override;
  /// Reports whether destroying the node releases anything (a long name's block).
  bool NeedsDestruction() const {
    return KeyVar.size() > vyr::StepName::kInline || ValVar.size() > vyr::StepName::kInline;
  }
};

/// A function call `Name(Args...)`, with `ExpandFinal` when the last argument was followed by
/// "...".
class FunctionCallExpr final : public ExpressionOf<ExprKind::FunctionCall> {
 public:
  /// A call of the function `name`, as written (namespace parts joined by "::").
  explicit FunctionCallExpr(std::string_view name) : Name(name) {}

  vyr::StepName Name;
  ExprList Args;
  bool ExpandFinal = false;
  NodeRange NameSpan;
  /// `NameSpan` as a full range.
  vyr::Range NameRange() const { return Expand(NameSpan); }
  NodeRange OpenParenSpan;
  /// `OpenParenSpan` as a full range.
  vyr::Range OpenParenRange() const { return Expand(OpenParenSpan); }
  /// The zero range when the parser found no closing parenthesis.
  NodeRange CloseParenSpan;
  /// `CloseParenSpan` as a full range.
  vyr::Range CloseParenRange() const { return Expand(CloseParenSpan); }

  /// From the name to the closing parenthesis; a call left unclosed by recovery ends at its
  /// last argument (or its opening parenthesis), never before it starts.
  vyr::Range Range() const override;
  /// From the name to the opening parenthesis.
  vyr::Range StartRange() const override {
    return RangeBetween(Expand(NameSpan), Expand(OpenParenSpan));
  }
  void WalkChildNodes(const InternalWalkFunc& fn) const override {
    for (const auto& a : Args) fn(*a);
  }
  /// The depth from the arguments, without a walk.
  void UpdateNestingDepth() override { SetNestingDepth(DeepestOf(Args) + 1); }
  /// The static call view: the name as written, the arguments and the parenthesised range.
  std::optional<vyr::StaticCall> ExprCall() const;
  /// Reports whether destroying the node releases anything (a long name's block).
  bool NeedsDestruction() const { return Name.size() > vyr::StepName::kInline; }
};

/// The static traversal a native expression offers (literals, references, relative traversals,
/// object keys), or none.
std::optional<vyr::Traversal> AsTraversal(const Expression& expr);

/// The root name when `expr` reads statically as a single root step (a bare name, or `null`,
/// `true`, `false`), else the empty text.
std::string StaticKeyword(const Expression& expr);

}  // namespace ovpolicy::vyr::vyrsyntax
