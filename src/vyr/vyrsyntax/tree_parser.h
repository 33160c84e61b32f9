// The recursive-descent parser that builds native-syntax trees: bodies, expressions,
// templates and traversals. Internal to the package; the entry points are in parse.h.
#pragma once

// Thread-safety: one thread at a time (what it returns is immutable; safe to share).

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "vyr/diagnostic.h"
#include "vyr/stack_depth.h"
#include "vyr/step_name.h"
#include "vyr/traversal.h"
#include "vyr/vyrsyntax/attribute_names.h"
#include "vyr/vyrsyntax/body_nodes.h"
#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/literal_strings.h"
#include "vyr/vyrsyntax/node_arena.h"
#include "vyr/vyrsyntax/parse.h"
#include "vyr/vyrsyntax/parser.h"
#include "vyr/vyrsyntax/template_nodes.h"

namespace ovpolicy::vyr::vyrsyntax {

/// An expression and the diagnostics of parsing it.
struct [[nodiscard]] ExprResult {
  ExprPtr Expr;
  vyr::Diagnostics Diags;
};

/// One element of the flat list of template tokens.
struct TemplateToken {
  enum class Kind { Literal, Interp, If, For, EndCtrl, End };
  /// The directive keywords of `EndCtrl` tokens, by their number.
  enum class EndCtrlType { Endif = 0, Else = 1, Endfor = 2 };

  Kind Kind = Kind::Literal;
  std::string Val;             // Literal
  ExprPtr Expr;                // Interp; If (condition); For (collection)
  std::string KeyVar, ValVar;  // For
  EndCtrlType CtrlType = EndCtrlType::Endif;
  vyr::Range SrcRange;
};

/// The first stage's result: the template tokens (ending with one End token) and their range.
struct TemplateParts {
  std::vector<TemplateToken> Tokens;
  vyr::Range SrcRange;
};

/// Parse operations over one `Parser` record.
class TreeParser {
 public:
  /// A parser over `p`.
  explicit TreeParser(Parser& p);

  /// Parses body items up to a token of kind `end` (TokenEOF for a file, TokenCBrace for a
  /// block), appending the diagnostics; never returns null.
  std::shared_ptr<Body> ParseBody(TokenType end, vyr::Diagnostics& diags) {
    return ParseBody(end, diags, PrevSpan());
  }
  /// The same for a body whose range starts at `start`, the packed range of the token before it.
  std::shared_ptr<Body> ParseBody(TokenType end, vyr::Diagnostics& diags, NodeRange start);

  /// Parses one full expression (a conditional, or anything tighter).
  ExprResult ParseExpression() { return ParseTernaryConditional(); }
  /// Parses a binary-operator expression optionally followed by `? expr : expr`.
  ExprResult ParseTernaryConditional();

  /// Parses a template up to a token of kind `end`, removing the indentation of a flush
  /// heredoc when `flushHeredoc` is set.
  ExprResult ParseTemplate(TokenType end, bool flushHeredoc);

  /// Parses an absolute traversal (a name, then attribute and literal index steps; `[*]` steps
  /// only when `allowSplats`), appending the diagnostics; none when no name starts it.
  std::optional<vyr::Traversal> ParseTraversal(bool allowSplats, vyr::Diagnostics& diags);

 private:
  // Bodies.
  // One item of a body: an attribute, a block, or neither (after an error).
  struct BodyItem {
    std::shared_ptr<Attribute> Attr;
    std::shared_ptr<Block> Blk;
  };
  BodyItem ParseBodyItem(vyr::Diagnostics& diags);
  std::shared_ptr<Attribute> FinishParsingBodyAttribute(const Token& ident, bool singleLine,
                                                        vyr::Diagnostics& diags);
  std::shared_ptr<Block> FinishParsingBodyBlock(const Token& ident, vyr::Diagnostics& diags);
  std::shared_ptr<Body> ParseSingleAttrBody(vyr::Diagnostics& diags);

  // Expressions.
  ExprResult ParseBinaryOps();
  /// The binary-operator expression whose first operand `first` has been parsed.
  ExprResult BinaryOpsAfter(ExprResult first);
  ExprResult ParseExpressionWithTraversals();
  /// The term `term`, just parsed, with the traversal steps that follow it.
  ExprResult TraversalsAfter(ExprResult term);
  /// 1 when `term` is a name whose traversal steps are still to come (its root waits in
  /// chainSteps_), else 0.
  static std::size_t PendingSteps(const Expression& term);
  // A name followed by `.` or `[` comes back as a scope traversal node without steps, its root
  // step waiting as the last of chainSteps_ for ParseExpressionTraversals (see there).
  ExprResult ParseExpressionTerm();
  // `fresh`: nothing but this call holds `from` (a term just parsed), so a traversal node may
  // grow in place. `pending`: the number of steps of `from` (a fresh scope traversal) still
  // waiting at the end of chainSteps_.
  ExprResult ParseExpressionTraversals(ExprPtr from, bool fresh, std::size_t pending = 0);
  // The common chain `name.a.b...` of `.name` steps alone, as ParseExpressionTraversals would
  // build it, when its tokens lie side by side in the peeker's window and the token after it
  // cannot continue it; else null, with nothing consumed. `root` is the root step of `name`,
  // the token just consumed (moved from only when the chain is built).
  ExprPtr ParseAttributeChain(const Token& name, vyr::TraverseRoot& root);
  ExprResult FinishParsingFunctionCall(const Token& name);
  ExprResult ParseTupleCons();
  ExprResult ParseObjectCons();
  ExprResult FinishParsingForExpr(const Token& open);
  ExprResult ParseParentheses();
  ExprResult ParseQuotedTemplate();
  ExprResult ParseUnary();
  value::TypedValue NumberLitValue(const Token& tok, vyr::Diagnostics& diags);

  // Templates.
  struct InnerTemplate {
    ExprList Exprs;
    bool Passthru = false;
    vyr::Diagnostics Diags;
    vyr::Range SrcRange;
  };
  InnerTemplate ParseTemplateInner(TokenType end, bool flushHeredoc);
  // Fills `parts` (whose token list is empty) with the template tokens up to `end`.
  void ParseTemplateParts(TokenType end, vyr::Diagnostics& diags, TemplateParts& parts);

  // Nesting guard: enters one level, or, at the level limit or when the thread's stack is
  // nearly used up (vyr/stack_depth.h), reports "Nesting too deep" at `at` (unless
  // recovering), sets recovery and returns false.
  bool EnterNesting(const vyr::Range& at, vyr::Diagnostics& diags) {
    return TryEnterNesting() || RefuseNesting(at, diags);
  }
  // The same at token `at`, whose range is made only for the diagnostic.
  bool EnterNesting(const Token& at, vyr::Diagnostics& diags) {
    return TryEnterNesting() || RefuseNesting(p_.RangeOf(at), diags);
  }
  // Enters one level when the level limit and the stack allow it.
  bool TryEnterNesting() {
    if (depth_ >= kMaxNestingDepth || vyr::StackNearlyExhausted()) return false;
    ++depth_;
    return true;
  }
  // Reports "Nesting too deep" at `at` (unless recovering), sets recovery; returns false.
  bool RefuseNesting(const vyr::Range& at, vyr::Diagnostics& diags);
  void LeaveNesting() { --depth_; }
  // Reports "Nesting too deep" for a node that would be too deep; returns true when it is.
  bool TooDeep(std::uint32_t depth, const vyr::Range& at, vyr::Diagnostics& diags);

  friend class TemplateStructureParser;

  /// Builds an expression node in this parse's arena and records its nesting depth; the link
  /// returned owns nothing (the arena holds the node).
  template <class T, class... Args>
  std::shared_ptr<T> MakeNode(Args&&... args) {
    T* node = arena_->Make<T>(std::forward<Args>(args)...);
    // Leaves keep the depth they are built with (1), the most common nodes of all.
    if constexpr (!std::is_same_v<T, LiteralValueExpr> && !std::is_same_v<T, ScopeTraversalExpr> &&
                  !std::is_same_v<T, AnonSymbolExpr>) {
      node->UpdateNestingDepth();
    }
    return TreeLink(node);
  }
  /// The compact form of `r` for a node of this parse.
  NodeRange Pack(const vyr::Range& r) { return arena_->MutablePositions().Pack(r); }
  /// The compact form of the range of token `t` (as `Pack(p_.RangeOf(t))`).
  NodeRange Span(const Token& t) {
    const std::int64_t start = std::int64_t{p_.Peeker->Source().Base} + t.Offset;
    return arena_->MutablePositions().PackSpan(t.Line, t.Column, start, t.EndLine, t.EndColumn,
                                               start + t.Length);
  }
  /// The compact form of `r`, a range of this parse's source (as `Pack(r)`), packed as the
  /// ranges of tokens are.
  NodeRange SourceSpan(const vyr::Range& r) {
    return arena_->MutablePositions().PackSpan(r.Start.Line, r.Start.Column, r.Start.Byte,
                                               r.End.Line, r.End.Column, r.End.Byte);
  }
  /// The compact form of `p_.PrevRange()`.
  NodeRange PrevSpan() {
    const Token* prev = p_.Peeker->PrevToken();
    return prev != nullptr ? Span(*prev) : Pack(p_.PrevRange());
  }
  /// The compact form of `e.Range()`, read from the node without unpacking where it can.
  NodeRange SpanOf(const Expression& e);
  /// The compact form of the range from the start of `start` to the end of `end`.
  NodeRange Between(NodeRange start, NodeRange end) {
    return arena_->MutablePositions().Between(start, end);
  }
  /// Builds any other tree object (bodies, attributes, blocks) in this parse's arena.
  template <class T, class... Args>
  std::shared_ptr<T> New(Args&&... args) {
    return TreeLink(arena_->Make<T>(std::forward<Args>(args)...));
  }

 public:
  /// A pointer to `node` (of this parse) that keeps the whole tree alive, to hand out.
  template <class T>
  std::shared_ptr<T> Share(const std::shared_ptr<T>& node) const {
    if (!node) return nullptr;
    return std::shared_ptr<T>(std::shared_ptr<NodeArena>(arena_), node.get());
  }

 private:
  Parser& p_;
  // Every node of the parse lives here; what the parse hands out shares this owner.
  ArenaHandle arena_ = NodeArena::Create();
  int depth_ = 0;
  // Expression lists are gathered in pooled scratch lists and kept in nodes at their exact
  // size: one allocation per list instead of one per doubling.
  std::vector<ExprPtr> TakeExprScratch() { return TakeScratch(spareExprLists_); }
  ExprList KeepExprs(std::vector<ExprPtr>& scratch) {
    ExprList kept(*arena_, scratch);
    scratch.clear();
    spareExprLists_.push_back(std::move(scratch));
    return kept;
  }
  // A pooled scratch list from `spare` (empty, with room from its last use), or a new one.
  template <class T>
  static std::vector<T> TakeScratch(std::vector<std::vector<T>>& spare) {
    if (spare.empty()) return {};
    std::vector<T> out = std::move(spare.back());
    spare.pop_back();
    return out;
  }
  // The elements of `scratch` copied into an arena list of their exact size; the emptied
  // scratch list goes back to `spare`.
  template <class T>
  NodeList<T> KeepScratch(std::vector<T>& scratch, std::vector<std::vector<T>>& spare) {
    NodeList<T> kept(*arena_, scratch);
    scratch.clear();
    spare.push_back(std::move(scratch));
    return kept;
  }
  std::vector<std::vector<ExprPtr>> spareExprLists_;
  // The same for the items of object constructors.
  std::vector<ObjectConsItem> TakeItemScratch() { return TakeScratch(spareItemLists_); }
  NodeList<ObjectConsItem> KeepItems(std::vector<ObjectConsItem>& scratch) {
    return KeepScratch(scratch, spareItemLists_);
  }
  std::vector<std::vector<ObjectConsItem>> spareItemLists_;
  // The attributes of the bodies being parsed, the innermost body's last (see AttributeNames).
  GatheredAttributes bodyAttrs_;
  // The static steps of the traversal chains being parsed, the innermost chain's last. A
  // chain gathers its steps here and moves them into its node when it is done with the node,
  // in one list of the exact size in the arena.
  std::vector<vyr::Traverser> chainSteps_;
  // The packed ranges of the steps TakeChainSteps keeps (its scratch list).
  std::vector<NodeRange> chainSpans_;
  // The names and ranges of a chain of names alone too long for ParseAttributeChain to gather
  // on the stack (its scratch list).
  std::vector<StepPack::NamedStep> chainNames_;
  // The ranges of the labels past the second of the block headers being read (see
  // FinishParsingBodyBlock).
  std::vector<NodeRange> labelSpans_;
  // The labels past the second of the block headers being read (see FinishParsingBodyBlock).
  std::vector<vyr::StepName> labelNames_;
  // The blocks past the first few of the bodies being parsed, the innermost body's last (see
  // ParseBody).
  std::vector<NodeLink<const Block>> bodyBlocks_;
  // The string values of literal texts, equal short ones shared within the parse.
  LiteralStrings literals_;
  // chainSteps_ from `from` on, moved out into a list of their exact size in the arena (and
  // dropped there).
  StepPack TakeChainSteps(std::size_t from);
  // Gives `steps`, the empty list of a node, chainSteps_ from `from` on (when there are any).
  void KeepChainSteps(StepPack& steps, std::size_t from);
  // Moves the steps of `steps`, a list of node `owner`, to the end of chainSteps_ and leaves
  // the list empty.
  void HandOverSteps(StepPack& steps, const Node& owner);
  // An operator of a binary chain waiting for its right operand, and its pooled stacks.
  struct PendingOp {
    const Operation* Op;
    int Level;
    Token Symbol;  // the operator's token, whose range a diagnostic may need
  };
  std::vector<PendingOp> TakeOpScratch() { return TakeScratch(spareOpLists_); }
  std::vector<std::vector<PendingOp>> spareOpLists_;
  // Emptied template token lists kept for the next templates, so that a parse allocates
  // about one list per nesting level of templates instead of growing one per template.
  std::vector<std::vector<TemplateToken>> spareTemplateTokens_;
};

/// Builds an error diagnostic.
vyr::DiagnosticPtr ErrorDiag(std::string summary, std::string detail, const vyr::Range& subject,
                             std::optional<vyr::Range> context = std::nullopt);

/// The "Nesting too deep" diagnostic.
vyr::DiagnosticPtr NestingTooDeepDiag(const vyr::Range& at);

/// Flush-heredoc indentation removal, in place.
void FlushHeredocTemplateParts(TemplateParts& parts);

/// Melds adjacent literal tokens, in place.
void MeldConsecutiveStringLiterals(TemplateParts& parts);

}  // namespace ovpolicy::vyr::vyrsyntax
