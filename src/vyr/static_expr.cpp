#include "vyr/static_expr.h"

#include <utility>

namespace ovpolicy::vyr {
namespace {

constexpr const char* kInvalidExpression = "Invalid expression";

/// The answer of view `View` (interface member `member`, table entry `entry`) of `expr` or of
/// the first expression it unwraps to that offers the view, or none when none does.
template <class View, class R>
std::optional<R> AskView(const Expression* expr, std::optional<R> (View::*member)() const,
                         std::optional<R> (*StaticViewTable::*entry)(const Expression&)) {
  auto tableEntry = [entry](const Expression* e) {
    const StaticViewTable* table = e != nullptr ? e->StaticViews() : nullptr;
    return table != nullptr ? table->*entry : nullptr;
  };
  const Expression* found = UnwrapExpressionUntil(expr, [&tableEntry](const Expression* e) {
    return tableEntry(e) != nullptr || dynamic_cast<const View*>(e) != nullptr;
  });
  if (found == nullptr) return std::nullopt;
  if (auto fn = tableEntry(found)) return fn(*found);
  return (dynamic_cast<const View*>(found)->*member)();
}

/// The one error a failed static view reports.
Diagnostics InvalidExpression(const char* detail, const vyr::Range& subject) {
  return Diagnostics{MakeDiagnostic(DiagError, kInvalidExpression, detail, subject)};
}

/// An expression of a fixed value.
class StaticExpression final : public Expression {
 public:
  StaticExpression(value::TypedValue val, vyr::Range range)
      : val_(std::move(val)), range_(std::move(range)) {}

  vyr::Range Range() const override { return range_; }
  vyr::Range StartRange() const override { return range_; }
  std::vector<Traversal> Variables() const override { return {}; }
  ValueResult Value(const EvalContext*) const override { return ValueResult{val_, {}}; }

 private:
  value::TypedValue val_;
  vyr::Range range_;
};

}  // namespace

const Expression* UnwrapExpressionUntil(const Expression* expr,
                                        const std::function<bool(const Expression*)>& pred) {
  // Each unwrap step yields an expression owned by the one before, so the chain stays alive
  // while the caller holds the first.
  while (true) {
    if (pred(expr)) return expr;
    const auto* wrapper = dynamic_cast<const UnwrapExpressionView*>(expr);
    if (wrapper == nullptr) return nullptr;
    expr = wrapper->UnwrapExpression();
    if (expr == nullptr) return nullptr;
  }
}

ExprCallResult ExprCall(const Expression& expr) {
  if (auto call = AskView(&expr, &ExprCallView::ExprCall, &StaticViewTable::ExprCall)) {
    return ExprCallResult{std::move(call), {}};
  }
  return ExprCallResult{
      std::nullopt, InvalidExpression("A static function call is required.", expr.StartRange())};
}

ExprListResult ExprList(const Expression& expr) {
  if (auto list = AskView(&expr, &ExprListView::ExprList, &StaticViewTable::ExprList)) {
    return ExprListResult{std::move(list), {}};
  }
  return ExprListResult{
      std::nullopt, InvalidExpression("A static list expression is required.", expr.StartRange())};
}

ExprMapResult ExprMap(const Expression& expr) {
  if (auto pairs = AskView(&expr, &ExprMapView::ExprMap, &StaticViewTable::ExprMap)) {
    return ExprMapResult{std::move(pairs), {}};
  }
  return ExprMapResult{
      std::nullopt, InvalidExpression("A static map expression is required.", expr.StartRange())};
}

AbsTraversalResult AbsTraversalForExpr(const Expression& expr) {
  if (auto t = AskView(&expr, &AsTraversalView::AsTraversal, &StaticViewTable::AsTraversal)) {
    return AbsTraversalResult{std::move(t), {}};
  }
  return AbsTraversalResult{
      std::nullopt,
      InvalidExpression("A single static variable reference is required: only attribute access "
                        "and indexing with constant keys. No calculations, function calls, "
                        "template expressions, etc are allowed here.",
                        expr.Range())};
}

std::string ExprAsKeyword(const Expression* expr) {
  // An expression with its own keyword entry also offers the traversal view itself, so the
  // entry answers for the expression the traversal view would have been asked of.
  const StaticViewTable* table = expr != nullptr ? expr->StaticViews() : nullptr;
  if (table != nullptr && table->AsKeyword != nullptr) return table->AsKeyword(*expr);
  std::optional<Traversal> t =
      AskView(expr, &AsTraversalView::AsTraversal, &StaticViewTable::AsTraversal);
  if (!t || t->size() != 1) return {};
  const TraverseRoot* root = (*t)[0].AsRoot();
  return root != nullptr ? root->Name.str() : std::string();
}

ExpressionPtr StaticExpr(value::TypedValue val, vyr::Range range) {
  return std::make_shared<StaticExpression>(std::move(val), std::move(range));
}

}  // namespace ovpolicy::vyr
