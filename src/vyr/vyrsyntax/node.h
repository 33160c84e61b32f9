// The native-syntax tree: nodes, expressions and the scopes that `for` expressions open.
#pragma once

// Thread-safety: immutable; safe to share.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vyr/expression.h"
#include "vyr/range.h"
#include "vyr/release.h"
#include "vyr/vyrsyntax/node_arena.h"
#include "vyr/vyrsyntax/node_list.h"

namespace ovpolicy::vyr::vyrsyntax {

class Node;

/// Releases `p` with `vyr::ReleaseIteratively` and leaves it empty. Node destructors release
/// their children this way, so freeing a tree of any height uses bounded stack. A link inside
/// a parsed tree owns nothing (its arena frees the nodes) and is only cleared.
template <class T>
void ReleaseNode(std::shared_ptr<T>& p) {
  if (p.use_count() == 0) {
    p.reset();
    return;
  }
  ReleaseIteratively(std::shared_ptr<const void>(std::move(p)));
}

/// Releases every element of `v` with `ReleaseIteratively`.
template <class T, class A>
void ReleaseNodes(std::vector<std::shared_ptr<T>, A>& v) {
  for (auto& p : v) ReleaseNode(p);
}

/// The function a node calls once for each direct child in `WalkChildNodes`: a reference to a
/// callable that outlives the call, so visiting a child costs one indirect call and no
/// allocation. Thread-safety: as the callable it refers to.
class InternalWalkFunc {
 public:
  /// Refers to `fn`, which must outlive every use of this reference.
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, InternalWalkFunc> &&
           std::is_invocable_v<const std::remove_reference_t<F>&, const Node&>)
      InternalWalkFunc(F&& fn)
  noexcept  // NOLINT(google-explicit-constructor): used like a lambda
      : target_(static_cast<const void*>(std::addressof(fn))),
        call_([](const void* target, const Node& node) {
          (*static_cast<const std::remove_reference_t<F>*>(target))(node);
        }) {}

  /// Calls the callable with `node`.
  void operator()(const Node& node) const { call_(target_, node); }

 private:
  const void* target_;
  void (*call_)(const void*, const Node&);
};

/// The final class of a node, or `Expression` for every expression class (whose `ExprKind`
/// tells them apart): what a node's calls dispatch on instead of a table of virtual functions,
/// so no node pays for a second table pointer beside the one of its syntax-neutral interface.
enum class NodeClass : std::uint8_t {
  Expression,  // any class derived from Expression
  Attribute,
  Block,
  Attributes,
  Blocks,
  Body,
  ChildScope,
};

class Expression;

/// Anything in the native-syntax tree. The calls below dispatch on `Class()`: an expression
/// answers through its own virtual functions, the other classes directly.
class Node {
 public:
  /// A copy lives outside any arena, whatever the original's home.
  Node(const Node& other) noexcept : class_(other.class_) {}
  /// Keeps this node's own arena.
  Node& operator=(const Node&) noexcept { return *this; }

  /// The arena this node was built in, or null for a node built on its own.
  const NodeArena* Arena() const {
    return chunkShift_ == 0 ? nullptr : NodeArena::OfChunk(this, chunkShift_);
  }

  /// The final class of the node (`Expression` for any expression).
  NodeClass Class() const { return class_; }
  /// The node as an expression, or null when it is none.
  const Expression* AsExpression() const;

  /// The node's source range.
  vyr::Range Range() const;
  /// The range that `r`, a range this node keeps, was packed from (by its arena's table); a
  /// node built outside an arena holds only zero ranges.
  vyr::Range Expand(NodeRange r) const {
    const NodeArena* arena = Arena();
    return arena != nullptr ? arena->Positions().Unpack(r) : vyr::Range{};
  }
  /// The byte offsets of `Expand(r)`, without working out its lines and columns.
  ByteOffsets Offsets(NodeRange r) const {
    const NodeArena* arena = Arena();
    return arena != nullptr ? arena->Positions().Offsets(r) : ByteOffsets{};
  }
  /// Calls `fn` once for each direct child node, in the node's fixed order.
  void WalkChildNodes(const InternalWalkFunc& fn) const;
  /// The height of the expression subtree at this node (0 for nodes that are no expression).
  std::uint32_t NodeHeight() const;

 protected:
  /// A node of class `c`.
  explicit Node(NodeClass c) noexcept : class_(c) {}
  /// Only the final classes are destroyed, each through its own destructor.
  ~Node() = default;

 private:
  friend class NodeArena;
  // Runs the destructor of the final class of the node (the arena's destruction loop).
  void DestroyInPlace();
  // The node lives in a chunk of its arena aligned to 2^chunkShift_ bytes, which begins with
  // the arena's address; 0 for a node built outside any arena. One byte where a pointer would
  // take eight, and the classes built on Node lay their first small fields beside it.
  std::uint8_t chunkShift_ = 0;
  NodeClass class_;
};

/// A pointer to `node` that keeps it alive, sharing the owner of the arena it lives in; null
/// for a node built outside an arena (nothing there can be shared).
template <class T>
std::shared_ptr<const T> SharedNode(const T& node) {
  static_assert(std::is_base_of_v<Node, T>);
  const NodeArena* arena = static_cast<const Node&>(node).Arena();
  if (arena == nullptr) return nullptr;
  std::shared_ptr<const void> owner = arena->Owner();
  if (!owner) return nullptr;
  return std::shared_ptr<const T>(std::move(owner), &node);
}

/// A link to a node of a parsed tree as the tree keeps it: it points without owning.
template <class T>
std::shared_ptr<T> TreeLink(T* node) {
  return std::shared_ptr<T>(std::shared_ptr<T>(), node);
}

template <class T>
requires std::is_base_of_v<Node, std::remove_const_t<T>> std::shared_ptr<T> OwningCopy(
    const std::shared_ptr<T>& p) {
  if (!p || p.use_count() != 0) return p;
  return std::const_pointer_cast<T>(SharedNode(*p));
}

template <class K, class T>
requires std::is_base_of_v<Node, std::remove_const_t<T>> std::pair<K, std::shared_ptr<T>>
OwningCopy(const std::pair<K, std::shared_ptr<T>>& p) {
  return {p.first, OwningCopy(p.second)};
}

/// The kind of a native-syntax expression: one for each final expression class.
enum class ExprKind : std::uint8_t {
  LiteralValue,       // LiteralValueExpr
  ScopeTraversal,     // ScopeTraversalExpr
  RelativeTraversal,  // RelativeTraversalExpr
  Parentheses,        // ParenthesesExpr
  Index,              // IndexExpr
  TupleCons,          // TupleConsExpr
  ObjectConsKey,      // ObjectConsKeyExpr
  ObjectCons,         // ObjectConsExpr
  AnonSymbol,         // AnonSymbolExpr
  Splat,              // SplatExpr
  SyntaxError,        // ExprSyntaxError
  BinaryOp,           // BinaryOpExpr
  UnaryOp,            // UnaryOpExpr
  Conditional,        // ConditionalExpr
  For,                // ForExpr
  FunctionCall,       // FunctionCallExpr
  Template,           // TemplateExpr
  TemplateWrap,       // TemplateWrapExpr
  TemplateJoin,       // TemplateJoinExpr
};

/// A native-syntax expression node; also an expression of the syntax-neutral core.
///
/// `NestingDepth` is the height of the subtree below the node (a leaf is 1), except that the
/// left operand of a binary operation stands at its parent's level: a flat chain of operators
/// is one level however long it is. The parser keeps it bounded, so every recursive pass over a
/// parsed tree runs in bounded stack when it follows left operands of binary operations in a
/// loop.
class Expression : public vyr::Expression, public Node {
 public:
  /// The whole expression's source range.
  vyr::Range Range() const override = 0;
  /// The variables the expression refers to (the shared walk of `Variables`).
  std::vector<vyr::Traversal> Variables() const override;
  /// Expressions are not copied: a copy outside the tree could not read its packed ranges.
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;
  /// Which final expression class the node is (read from the node, no virtual call).
  ExprKind Kind() const { return kind_; }
  /// Calls `fn` once for each direct child node, in the node's fixed order.
  virtual void WalkChildNodes(const InternalWalkFunc& fn) const = 0;
  /// Evaluates the node (`Evaluate` of eval.h).
  vyr::ValueResult Value(const vyr::EvalContext* ctx) const override;
  /// The static views of the node's kind (list, map, call and traversal views), shared by all
  /// nodes of the kind; null for kinds that offer none.
  const vyr::StaticViewTable* StaticViews() const override;

  /// The height of the subtree below this node, counting the node (left operands of binary
  /// operations at their parent's level).
  std::uint32_t NestingDepth() const { return depth_; }
  /// Recomputes `NestingDepth` from the direct children; builders call it after filling them.
  virtual void UpdateNestingDepth();

 protected:
  /// A node of the final class `kind`.
  explicit Expression(ExprKind kind) : Node(NodeClass::Expression), kind_(kind) {}
  /// Sets `NestingDepth`, for node kinds that compute it themselves.
  void SetNestingDepth(std::uint32_t depth) { depth_ = depth; }

 private:
  // The kind first, so that both fields fit in the word of Node's chunk shift.
  ExprKind kind_;
  std::uint32_t depth_ = 1;
};

/// The base of the final expression class of kind `K`: it names its kind to `Expression`.
template <ExprKind K>
class ExpressionOf : public Expression {
 public:
  /// The kind of the final class.
  static constexpr ExprKind kKind = K;

 protected:
  ExpressionOf() : Expression(K) {}
};

/// A shared native-syntax expression.
using ExprPtr = std::shared_ptr<const Expression>;

/// A link from a node of a tree to another node of the same tree: a plain pointer, as the
/// tree's arena owns both ends. `Share()` gives a pointer that holds the tree.
template <class T>
class NodeLink {
 public:
  /// No node.
  constexpr NodeLink() noexcept = default;
  /// No node.
  constexpr NodeLink(std::nullptr_t) noexcept {}  // NOLINT: reads like a pointer
  /// A link to the node `p` points at, which must live in the arena of the node holding the
  /// link (the parser links the nodes it builds).
  template <class U>
  requires std::is_convertible_v<U*, T*> NodeLink(const std::shared_ptr<U>& p)
  noexcept : p_(p.get()) {}  // NOLINT
  /// A link to `node`, on the same terms.
  template <class U>
  requires std::is_convertible_v<U*, T*>
  explicit NodeLink(U* node) noexcept : p_(node) {}
  /// The same link, to a base class.
  template <class U>
  requires std::is_convertible_v<U*, T*> NodeLink(const NodeLink<U>& other)
  noexcept : p_(other.get()) {}  // NOLINT

  /// The node, or null.
  T* Get() const noexcept { return p_; }
  /// The node.
  T& operator*() const noexcept { return *p_; }
  /// The node.
  T* operator->() const noexcept { return p_; }
  /// Reports whether there is a node.
  explicit operator bool() const noexcept { return p_ != nullptr; }
  /// Links to the same node are equal.
  bool operator==(const NodeLink&) const = default;
  /// Reports whether there is no node.
  bool operator==(std::nullptr_t) const noexcept { return p_ == nullptr; }

  /// A pointer to the node that keeps its tree alive (null without a node, or for a node
  /// outside any arena).
  std::shared_ptr<T> Share() const {
    if (p_ == nullptr) return nullptr;
    return std::const_pointer_cast<T>(SharedNode(*p_));
  }

 private:
  T* p_ = nullptr;
};

/// A link to an expression of the same tree.
using ExprLink = NodeLink<const Expression>;
static_assert(std::is_trivially_destructible_v<ExprLink> &&
                  std::is_trivially_destructible_v<NodeRange>,
              "nodes that hold only links and ranges need no destruction");

/// A pointer to the linked node that keeps its tree alive (`NodeLink::Share`).
template <class T>
std::shared_ptr<T> OwningCopy(const NodeLink<T>& link) {
  return link.Share();
}

/// The child expressions of a node, in order.
using ExprList = NodeList<ExprLink>;

/// The greatest `NestingDepth` among `exprs`, 0 for none: what a list-holding node computes its
/// own depth from without walking its children.
inline std::uint32_t DeepestOf(const ExprList& exprs) {
  std::uint32_t deepest = 0;
  for (const ExprLink& e : exprs) deepest = std::max(deepest, e->NestingDepth());
  return deepest;
}

/// A scope that makes `LocalNames` local inside `Expr`; `ForExpr` makes these while it is walked
/// and they are not stored in the tree.
class ChildScope final : public Node {
 public:
  static constexpr NodeClass kNodeClass = NodeClass::ChildScope;
  /// A scope over `expr` with the shared set of local names.
  ChildScope(std::shared_ptr<const std::set<std::string>> names, ExprLink expr)
      : Node(kNodeClass), LocalNames(std::move(names)), Expr(expr) {}

  std::shared_ptr<const std::set<std::string>> LocalNames;
  ExprLink Expr;

  /// The range of `Expr`.
  vyr::Range Range() const { return Expr->Range(); }
  /// Calls `fn` on `Expr`.
  void WalkChildNodes(const InternalWalkFunc& fn) const { fn(*Expr); }
  /// The height of `Expr`.
  std::uint32_t NodeHeight() const { return Expr->NestingDepth(); }
};

inline const Expression* Node::AsExpression() const {
  return class_ == NodeClass::Expression ? static_cast<const Expression*>(this) : nullptr;
}

/// `node` as the final class `T` (or as any expression for `T` = `Expression`), or null: a
/// check of the node's class and kind, without a cast through run-time type information.
template <class T>
const T* NodeAs(const Node& node) {
  if constexpr (std::is_same_v<T, Expression>) {
    return node.AsExpression();
  } else if constexpr (std::is_base_of_v<Expression, T>) {
    const Expression* e = node.AsExpression();
    return e != nullptr && e->Kind() == T::kKind ? static_cast<const T*>(e) : nullptr;
  } else {
    return node.Class() == T::kNodeClass ? static_cast<const T*>(&node) : nullptr;
  }
}

}  // namespace ovpolicy::vyr::vyrsyntax
