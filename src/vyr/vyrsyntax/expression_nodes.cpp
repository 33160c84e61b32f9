/*
 * Answers structural questions about expression nodes without evaluating them: how deep they nest,
 * which children a walk visits, where an operator chain starts and whether they read statically as
 * a traversal or bare name. A static reading goes through the free AsTraversal, which picks the
 * node's own method by kind; relative traversals and object keys call it again on the expression
 * they hold, until a reference or literal answers or another kind gives none. Depths build on
 * those the children already carry, so children must be complete before their parent is updated.
 */
#include "vyr/vyrsyntax/expression_nodes.h"

#include <algorithm>

#include "value/value.h"
#include "vyr/vyrsyntax/walk.h"

namespace ovpolicy::vyr::vyrsyntax {

std::vector<vyr::Traversal> Expression::Variables() const { return vyrsyntax::Variables(*this); }

// A node that visits no child gets depth 1. This includes an object key that reads as a bare name,
// since its walk skips the wrapped expression.
void Expression::UpdateNestingDepth() {
  std::uint32_t deepest = 0;
  WalkChildNodes(
      [&deepest](const Node& child) { deepest = std::max(deepest, child.NodeHeight()); });
  depth_ = deepest + 1;
}

void ObjectConsExpr::UpdateNestingDepth() {
  std::uint32_t deepest = 0;
  for (const ObjectConsItem& item : Items) {
    deepest = std::max({deepest, item.KeyExpr->NestingDepth(), item.ValueExpr->NestingDepth()});
  }
  SetNestingDepth(deepest + 1);
}

void ForExpr::UpdateNestingDepth() {
  std::uint32_t deepest = 0;
  // The key and condition links may be null, so each link is tested before use. Parts of depths 1
  // and 3 give 4.
  for (const ExprLink* e : {&CollExpr, &KeyExpr, &ValExpr, &CondExpr}) {
    if (*e) deepest = std::max(deepest, (*e)->NestingDepth());
  }
  SetNestingDepth(deepest + 1);
}

vyr::Range BinaryOpExpr::StartRange() const {
  // For `a + b + c` the loop steps from the whole chain to `a + b`, then to `a`. It stops at the
  // first operand of another kind, such as a parenthesised one.
  const Expression* left = LHS.Get();
  while (const BinaryOpExpr* bin = As(*left)) left = bin->LHS.Get();
  return left->StartRange();
}

void BinaryOpExpr::UpdateNestingDepth() { SetNestingDepth(ChainNestingDepth(*LHS, *RHS)); }

std::uint32_t BinaryOpExpr::ChainNestingDepth(const Expression& lhs, const Expression& rhs) {
  // With operands of depth 1, `a + b` is max(1, 2) = 2 and `a + b + c` stays at max(2, 2) = 2,
  // however long the chain grows. A right operand of depth 2 raises the result to 3.
  return std::max(lhs.NestingDepth(), rhs.NestingDepth() + 1);
}

const BinaryOpExpr* BinaryOpExpr::As(const Expression& expr) {
  // The class is final: comparing the kind is enough and cheaper than a cast.
  if (expr.Kind() != ExprKind::BinaryOp) return nullptr;
  return static_cast<const BinaryOpExpr*>(&expr);
}

const char* LiteralValueExpr::KeywordName() const {
  if (Val.IsNull() && !Val.IsNoValue()) return "null";
  if (Val.RawEquals(value::True())) return "true";
  if (Val.RawEquals(value::False())) return "false";
  return nullptr;
}

std::optional<vyr::Traversal> LiteralValueExpr::AsTraversal() const {
  const char* name = KeywordName();
  if (name == nullptr) return std::nullopt;
  return vyr::Traversal({vyr::TraverseRoot{name, SrcRange()}});
}

std::optional<vyr::Traversal> RelativeTraversalExpr::AsTraversal() const {
  auto src = vyrsyntax::AsTraversal(*Source);
  // The combined list needs a root at its front, so a source without an absolute static reading
  // yields none.
  if (!src || src->IsRelative()) return std::nullopt;
  vyr::Traversal::StepList steps(vyr::Traversal::Heap());
  steps.reserve(src->size() + Steps.size());
  steps.insert(steps.end(), src->begin(), src->end());
  for (std::size_t i = 0; i < Steps.size(); ++i) steps.push_back(Steps.Step(i, *this));
  return vyr::Traversal(std::move(steps));
}

std::string ObjectConsKeyExpr::LiteralName() const { return StaticKeyword(*Wrapped); }

namespace {

// Reports whether `expr` reads statically as a single root step with a name (what makes
// `StaticKeyword` non-empty), without building its traversal for the common node kinds.
bool IsStaticKeyword(const Expression& expr) {
  // The answer must match whether StaticKeyword returns text, because the walk over object keys
  // depends on it.
  switch (expr.Kind()) {
    case ExprKind::ScopeTraversal: {
      const StepPack& t = static_cast<const ScopeTraversalExpr&>(expr).Steps;
      return t.size() == 1 && !t.IsRelative() && !t.Name(0).empty();
    }
    case ExprKind::LiteralValue:
      return static_cast<const LiteralValueExpr&>(expr).KeywordName() != nullptr;
    case ExprKind::RelativeTraversal:
    case ExprKind::ObjectConsKey: return !StaticKeyword(expr).empty();
    default: return false;
  }
}

}  // namespace

void ObjectConsKeyExpr::WalkChildNodes(const InternalWalkFunc& fn) const {
  // In `{a = 1}` the key `a` is text rather than a reference, so passes built on the walk must not
  // see it. A wrapped Parentheses node fails the test and is visited.
  if (IsStaticKeyword(*Wrapped)) return;
  fn(*Wrapped);
}

std::optional<vyr::Traversal> ObjectConsKeyExpr::AsTraversal() const {
  if (ForceNonLiteral) return std::nullopt;
  auto t = vyrsyntax::AsTraversal(*Wrapped);
  if (!t || t->IsRelative()) return std::nullopt;
  return t;
}

void ForExpr::WalkChildNodes(const InternalWalkFunc& fn) const {
  // The collection is visited bare, outside the scope of the loop names, so the same name used
  // there still refers to the surroundings.
  fn(*CollExpr);
  auto names = std::make_shared<std::set<std::string>>();
  if (!KeyVar.empty()) names->emplace(KeyVar.View());
  if (!ValVar.empty()) names->emplace(ValVar.View());
  std::shared_ptr<const std::set<std::string>> shared = names;
  // Each scope node is a temporary that ends with its call, so a callback must not keep a
  // reference to it.
  if (KeyExpr) fn(ChildScope(shared, KeyExpr));
  fn(ChildScope(shared, ValExpr));
  if (CondExpr) fn(ChildScope(shared, CondExpr));
}

std::optional<vyr::Traversal> AsTraversal(const Expression& expr) {
  switch (expr.Kind()) {
    case ExprKind::ScopeTraversal:
      return static_cast<const ScopeTraversalExpr&>(expr).AsTraversal();
    case ExprKind::LiteralValue: return static_cast<const LiteralValueExpr&>(expr).AsTraversal();
    case ExprKind::RelativeTraversal:
      return static_cast<const RelativeTraversalExpr&>(expr).AsTraversal();
    case ExprKind::ObjectConsKey: return static_cast<const ObjectConsKeyExpr&>(expr).AsTraversal();
    // Parentheses end up here too, so `(a)` has no static traversal although `a` has one.
    default: return std::nullopt;
  }
}

std::string StaticKeyword(const Expression& expr) {
  // The two kinds most keywords are read from answer from the node itself.
  switch (expr.Kind()) {
    case ExprKind::ScopeTraversal: {
      const StepPack& t = static_cast<const ScopeTraversalExpr&>(expr).Steps;
      return t.size() == 1 && !t.IsRelative() ? std::string(t.Name(0)) : std::string();
    }
    case ExprKind::LiteralValue: {
      const char* name = static_cast<const LiteralValueExpr&>(expr).KeywordName();
      return name != nullptr ? std::string(name) : std::string();
    }
    default: break;
  }
  auto t = AsTraversal(expr);
  // A longer path such as `a.b` is no keyword and gives the empty text.
  if (!t || t->size() != 1 || t->IsRelative()) return {};
  return t->RootName();
}

}  // namespace ovpolicy::vyr::vyrsyntax
