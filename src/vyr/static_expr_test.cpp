/*
 * Checks that views are found through wrappers and that a fixed value ignores its context. Two
 * small expression types drive the lookups: one answers the traversal view with a single root
 * step, the other offers only the expression it holds. Their ranges differ, so an error's subject
 * tells which expression it names.
 */
#include "vyr/static_expr.h"

#include <gtest/gtest.h>

#include "value/value.h"
#include "vyr/eval_context.h"

namespace ovpolicy::vyr {
namespace {

// Positions stay on one line, the middle number one above the last: R(2, 5) runs from Pos{1, 3, 2}
// to Pos{1, 6, 5}.
Range R(std::int64_t from, std::int64_t to) {
  return Range{FileName("t.vyr"), Pos{1, from + 1, from}, Pos{1, to + 1, to}};
}

TEST(StaticExprTest, FixedValueInAnyContext) {
  value::TypedValue v = value::StringVal("x");
  ExpressionPtr e = StaticExpr(v, R(2, 5));
  ValueResult none = e->Value(nullptr);
  EXPECT_TRUE(none.Value.RawEquals(v));
  EXPECT_TRUE(none.Diags.empty());
  // The context binds x to true while the fixed value is the string x, so a result equal to v
  // cannot have come from the variable.
  auto ctx = EvalContext::New(EvalContext::VariableMap{{"x", value::True()}});
  ValueResult with = e->Value(ctx.get());
  EXPECT_TRUE(with.Value.RawEquals(v));
  EXPECT_TRUE(with.Diags.empty());
  EXPECT_TRUE(e->Variables().empty());
  EXPECT_EQ(e->Range(), R(2, 5));
  EXPECT_EQ(e->StartRange(), R(2, 5));
}

TEST(StaticExprTest, StaticExprOffersNoView) {
  ExpressionPtr e = StaticExpr(value::NullVal(value::ValueType::Dynamic()), R(0, 0));
  EXPECT_TRUE(e->Value(nullptr).Value.IsNull());
  ExprListResult r = ExprList(*e);
  EXPECT_FALSE(r.List.has_value());
  ASSERT_EQ(r.Diags.size(), 1u);
  EXPECT_EQ(r.Diags[0]->Summary, "Invalid expression");
  EXPECT_EQ(ExprAsKeyword(e.get()), "");
}

// A wrapper that stands for another expression, and a keyword expression to wrap.
class Keyword final : public Expression, public AsTraversalView {
 public:
  explicit Keyword(std::string name) : name_(std::move(name)) {}
  vyr::Range Range() const override { return R(0, 1); }
  vyr::Range StartRange() const override { return R(0, 1); }
  std::vector<Traversal> Variables() const override { return {}; }
  ValueResult Value(const EvalContext*) const override { return {}; }
  std::optional<Traversal> AsTraversal() const override {
    // A lone root step is the shape ExprAsKeyword accepts; with a second step it would return the
    // empty text.
    return Traversal({TraverseRoot{name_, R(0, 1)}});
  }

 private:
  std::string name_;
};

class Wrapper final : public Expression, public UnwrapExpressionView {
 public:
  explicit Wrapper(ExpressionPtr inner) : inner_(std::move(inner)) {}
  vyr::Range Range() const override { return R(3, 9); }
  // Differs from Range because ExprCall reports StartRange while AbsTraversalForExpr reports the
  // whole Range.
  vyr::Range StartRange() const override { return R(3, 4); }
  std::vector<Traversal> Variables() const override { return {}; }
  ValueResult Value(const EvalContext*) const override { return {}; }
  const Expression* UnwrapExpression() const override { return inner_.get(); }

 private:
  ExpressionPtr inner_;
};

TEST(StaticExprTest, ViewsLookThroughWrappers) {
  auto inner = std::make_shared<Keyword>("k");
  auto outer = std::make_shared<Wrapper>(std::make_shared<Wrapper>(inner));
  EXPECT_EQ(ExprAsKeyword(outer.get()), "k");
  AbsTraversalResult t = AbsTraversalForExpr(*outer);
  ASSERT_TRUE(t.Traversal.has_value());
  EXPECT_EQ(t.Traversal->RootName(), "k");
  // A failed view names the expression passed in, not the unwrapped one.
  ExprCallResult c = ExprCall(*outer);
  ASSERT_EQ(c.Diags.size(), 1u);
  EXPECT_EQ(*c.Diags[0]->Subject, R(3, 4));
  // A wrapper around null ends the chain: the predicate fails on the wrapper, unwrapping yields
  // null, and the lookup gives one error.
  AbsTraversalResult bad = AbsTraversalForExpr(*std::make_shared<Wrapper>(nullptr));
  ASSERT_EQ(bad.Diags.size(), 1u);
  EXPECT_EQ(*bad.Diags[0]->Subject, R(3, 9));
}

TEST(StaticExprTest, UnwrapUntilAsksAboutNull) {
  bool askedNull = false;
  const Expression* got = UnwrapExpressionUntil(nullptr, [&](const Expression* e) {
    // The predicate runs before the cast to a wrapper, so even a null start is asked about before
    // null is returned.
    askedNull = askedNull || e == nullptr;
    return false;
  });
  EXPECT_EQ(got, nullptr);
  EXPECT_TRUE(askedNull);
  auto inner = std::make_shared<Keyword>("k");
  Wrapper outer(inner);
  EXPECT_EQ(UnwrapExpressionUntil(&outer, [&](const Expression* e) { return e == inner.get(); }),
            inner.get());
}

}  // namespace
}  // namespace ovpolicy::vyr
