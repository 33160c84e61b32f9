// The static views the native expression nodes offer to the core (list, map and call views;
// the traversal views live with the traversal nodes).
#include <optional>
#include <vector>

#include "vyr/static_expr.h"
#include "vyr/vyrsyntax/expression_nodes.h"

namespace ovpolicy::vyr::vyrsyntax {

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
