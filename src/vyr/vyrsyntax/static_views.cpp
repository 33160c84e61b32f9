// The static views the native expression nodes offer to the core (list, map and call views;
// the traversal views live with the traversal nodes), and the table of them for each kind.
#include <optional>
#include <vector>

#include "vyr/static_expr.h"
#include "vyr/vyrsyntax/expression_nodes.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// The traversal view of a node of one of the four kinds that offer it.
std::optional<vyr::Traversal> TraversalOf(const vyr::Expression& e) {
  return AsTraversal(static_cast<const Expression&>(e));
}

// The keyword such a node reads as, or the empty text.
std::string KeywordOf(const vyr::Expression& e) {
  return StaticKeyword(static_cast<const Expression&>(e));
}

// One table serves the four kinds: its entries answer by the node's kind.
constexpr vyr::StaticViewTable kTraversalViews{.AsTraversal = TraversalOf, .AsKeyword = KeywordOf};
constexpr vyr::StaticViewTable kTupleViews{.ExprList = [](const vyr::Expression& e) {
  return static_cast<const TupleConsExpr&>(e).ExprList();
}};
constexpr vyr::StaticViewTable kObjectViews{.ExprMap = [](const vyr::Expression& e) {
  return static_cast<const ObjectConsExpr&>(e).ExprMap();
}};
constexpr vyr::StaticViewTable kCallViews{.ExprCall = [](const vyr::Expression& e) {
  return static_cast<const FunctionCallExpr&>(e).ExprCall();
}};

}  // namespace

const vyr::StaticViewTable* Expression::StaticViews() const {
  switch (Kind()) {
    case ExprKind::LiteralValue:
    case ExprKind::ScopeTraversal:
    case ExprKind::RelativeTraversal:
    case ExprKind::ObjectConsKey: return &kTraversalViews;
    case ExprKind::TupleCons: return &kTupleViews;
    case ExprKind::ObjectCons: return &kObjectViews;
    case ExprKind::FunctionCall: return &kCallViews;
    default: return nullptr;
  }
}

std::optional<std::vector<vyr::ExpressionPtr>> TupleConsExpr::ExprList() const {
  std::vector<vyr::ExpressionPtr> exprs;
  exprs.reserve(Exprs.size());
  for (const ExprLink& e : Exprs) exprs.push_back(OwningCopy(e));
  return exprs;
}

std::optional<std::vector<vyr::KeyValuePair>> ObjectConsExpr::ExprMap() const {
  std::vector<vyr::KeyValuePair> pairs;
  pairs.reserve(Items.size());
  for (const ObjectConsItem& item : Items)
    pairs.push_back({OwningCopy(item.KeyExpr), OwningCopy(item.ValueExpr)});
  return pairs;
}

std::optional<vyr::StaticCall> FunctionCallExpr::ExprCall() const {
  vyr::StaticCall call;
  call.Name = Name;
  call.NameRange = NameRange();
  call.Arguments.reserve(Args.size());
  for (const ExprLink& a : Args) call.Arguments.push_back(OwningCopy(a));
  // Without a closing parenthesis (a call the parser recovered from) the arguments' range is
  // the opening parenthesis alone.
  call.ArgsRange = CloseParenSpan.IsZero() ? OpenParenRange()
                                           : RangeBetween(OpenParenRange(), CloseParenRange());
  return call;
}

vyr::Range FunctionCallExpr::Range() const {
  const vyr::Range name = NameRange();
  if (!CloseParenSpan.IsZero()) {
    vyr::Range close = CloseParenRange();
    if (close.End.Byte >= name.Start.Byte && !close.Filename.empty()) {
      return RangeBetween(name, close);
    }
  }
  return RangeBetween(name, Args.empty() ? OpenParenRange() : Args.back()->Range());
}

}  // namespace ovpolicy::vyr::vyrsyntax
