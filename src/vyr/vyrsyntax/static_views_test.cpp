// The core's static views read through native expression nodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vyr/static_expr.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// The detail text tells which view was asked for, since the summary is the same for all four.
const char* const kListDetail = "A static list expression is required.";
const char* const kMapDetail = "A static map expression is required.";
const char* const kCallDetail = "A static function call is required.";
const char* const kTraversalDetail =
    "A single static variable reference is required: only attribute access and indexing with "
    "constant keys. No calculations, function calls, template expressions, etc are allowed "
    "here.";

// The returned pointer keeps the tree alive. In calls such as ExprList(*Parse(src)) it lasts only
// until the end of that full expression, so results read later must own the nodes they hand out.
std::shared_ptr<const Expression> Parse(const std::string& src) {
  ExpressionResult r = ParseExpression(src, "t.vyr", vyr::kInitialPos);
  EXPECT_FALSE(r.Diags.HasErrors()) << src << ": " << r.Diags.Error();
  return r.Expr;
}

// Checks that `diags` is the one "Invalid expression" error with `detail` at `subject`.
void ExpectInvalid(const vyr::Diagnostics& diags, const std::string& detail,
                   const std::string& subject) {
  // The ASSERT checks guard the index and the dereference below; a failure leaves only this
  // helper, and the calling test goes on.
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0]->Severity, vyr::DiagError);
  EXPECT_EQ(diags[0]->Summary, "Invalid expression");
  EXPECT_EQ(diags[0]->Detail, detail);
  ASSERT_TRUE(diags[0]->Subject.has_value());
  EXPECT_EQ(diags[0]->Subject->String(), subject);
}

// Writes a traversal back in one normal form, so that different spellings of the same steps
// compare equal: a.b.0 and a.b[0] both give a.b[0].
std::string TraversalText(const vyr::Traversal& t) {
  std::string out;
  for (const vyr::Traverser& step : t) {
    if (const auto* r = step.AsRoot()) out.append(r->Name);
    if (const auto* a = step.AsAttr()) out.append(".").append(a->Name);
    if (const auto* i = step.AsIndex()) out.append("[").append(i->Key.DebugString()).append("]");
    if (step.AsSplat() != nullptr) out.append("[*]");
  }
  return out;
}

TEST(StaticViewsTest, ExprListOfTuple) {
  auto e = Parse("[a, \"b\", 3]");
  vyr::ExprListResult r = vyr::ExprList(*e);
  ASSERT_TRUE(r.List.has_value());
  EXPECT_TRUE(r.Diags.empty());
  ASSERT_EQ(r.List->size(), 3u);
  // Columns count from 1 and the end is exclusive: the bracket is column 1, so a covers 2-3, and
  // the number after the quoted b covers 10-11.
  EXPECT_EQ((*r.List)[0]->Range().String(), "t.vyr:1,2-3");
  EXPECT_EQ((*r.List)[2]->Range().String(), "t.vyr:1,10-11");
  EXPECT_EQ(vyr::ExprAsKeyword((*r.List)[0].get()), "a");
}

TEST(StaticViewsTest, ExprListOfEmptyTuple) {
  vyr::ExprListResult r = vyr::ExprList(*Parse("[]"));
  // An empty tuple is still a list: the optional is set and holds no elements, unlike the unset
  // optional of a failure.
  ASSERT_TRUE(r.List.has_value());
  EXPECT_TRUE(r.List->empty());
  EXPECT_TRUE(r.Diags.empty());
}

TEST(StaticViewsTest, ExprListFailures) {
  // The start range is often shorter than the expression. For f(x) it is the name with its opening
  // parenthesis, 1-3; for the object it is the brace; for the parenthesised tuple it is the inner
  // bracket, 2-3. That case also shows that parentheses hide the list view of what they enclose.
  struct Case {
    std::string src;
    std::string subject;
  };
  // The subject is each expression's start range.
  for (const Case& c : std::vector<Case>{{"([a])", "t.vyr:1,2-3"},
                                         {"\"x${a}\"", "t.vyr:1,2-3"},
                                         {"a.b", "t.vyr:1,1-4"},
                                         {"f(x)", "t.vyr:1,1-3"},
                                         {"{a = 1}", "t.vyr:1,1-2"}}) {
    SCOPED_TRACE(c.src);
    vyr::ExprListResult r = vyr::ExprList(*Parse(c.src));
    EXPECT_FALSE(r.List.has_value());
    ExpectInvalid(r.Diags, kListDetail, c.subject);
  }
}

TEST(StaticViewsTest, ExprMapOfObject) {
  auto e = Parse("{a = 1, \"b\" = x, (c) = 2}");
  vyr::ExprMapResult r = vyr::ExprMap(*e);
  ASSERT_TRUE(r.Pairs.has_value());
  EXPECT_TRUE(r.Diags.empty());
  ASSERT_EQ(r.Pairs->size(), 3u);
  // Keys are read as keywords through the key wrapper; a quoted or parenthesised key is not
  // one.
  EXPECT_EQ(vyr::ExprAsKeyword((*r.Pairs)[0].Key.get()), "a");
  // Only the bare key reads as a keyword, although a quoted key may name the same attribute when
  // evaluated.
  EXPECT_EQ(vyr::ExprAsKeyword((*r.Pairs)[1].Key.get()), "");
  EXPECT_EQ(vyr::ExprAsKeyword((*r.Pairs)[2].Key.get()), "");
  EXPECT_EQ((*r.Pairs)[1].Value->Range().String(), "t.vyr:1,15-16");
  // A key offers no list, map or call view of its own.
  vyr::ExprListResult keyList = vyr::ExprList(*(*r.Pairs)[0].Key);
  // The key wrapper shares the traversal view table, which has no list entry, so the request fails
  // at the key itself, column 2.
  EXPECT_FALSE(keyList.List.has_value());
  ExpectInvalid(keyList.Diags, kListDetail, "t.vyr:1,2-3");
}

TEST(StaticViewsTest, ExprMapFailures) {
  vyr::ExprMapResult r = vyr::ExprMap(*Parse("[1]"));
  EXPECT_FALSE(r.Pairs.has_value());
  ExpectInvalid(r.Diags, kMapDetail, "t.vyr:1,1-2");
  // An empty object gives a set but empty list of pairs, not an error.
  vyr::ExprMapResult empty = vyr::ExprMap(*Parse("{}"));
  ASSERT_TRUE(empty.Pairs.has_value());
  EXPECT_TRUE(empty.Pairs->empty());
}

TEST(StaticViewsTest, ExprCallOfCall) {
  // The parsed tree is gone after this statement, yet the arguments are read below; ExprCall hands
  // out owning copies of them.
  vyr::ExprCallResult r = vyr::ExprCall(*Parse("upper( x )"));
  ASSERT_TRUE(r.Call.has_value());
  EXPECT_TRUE(r.Diags.empty());
  EXPECT_EQ(r.Call->Name, "upper");
  EXPECT_EQ(r.Call->NameRange.String(), "t.vyr:1,1-6");
  ASSERT_EQ(r.Call->Arguments.size(), 1u);
  EXPECT_EQ(vyr::ExprAsKeyword(r.Call->Arguments[0].get()), "x");
  // The arguments' range takes in both parentheses and the spaces between them: the opening one is
  // column 6 and the closing one column 10, so the exclusive end is 11.
  EXPECT_EQ(r.Call->ArgsRange.String(), "t.vyr:1,6-11");

  vyr::ExprCallResult ns = vyr::ExprCall(*Parse("core::try(a, b)"));
  ASSERT_TRUE(ns.Call.has_value());
  // A namespaced call keeps its qualifier as part of one name, and its arguments' range starts
  // after all of it, at column 10.
  EXPECT_EQ(ns.Call->Name, "core::try");
  EXPECT_EQ(ns.Call->Arguments.size(), 2u);
  EXPECT_EQ(ns.Call->ArgsRange.String(), "t.vyr:1,10-16");
}

TEST(StaticViewsTest, ExprCallFailures) {
  vyr::ExprCallResult r = vyr::ExprCall(*Parse("upper"));
  EXPECT_FALSE(r.Call.has_value());
  ExpectInvalid(r.Diags, kCallDetail, "t.vyr:1,1-6");
  // A call in parentheses is not a static call. The subject is the start range of the inner call,
  // its name and opening parenthesis at columns 2-4.
  vyr::ExprCallResult paren = vyr::ExprCall(*Parse("(f(x))"));
  EXPECT_FALSE(paren.Call.has_value());
  ExpectInvalid(paren.Diags, kCallDetail, "t.vyr:1,2-4");
}

TEST(StaticViewsTest, AbsTraversalForReferences) {
  struct Case {
    std::string src;
    std::string want;
  };
  // The dotted number in a.b.0 becomes an index step, like a bracketed one. The literals null and
  // true read as a traversal of a single root step, because literal nodes share the traversal view
  // table.
  for (const Case& c : std::vector<Case>{{"a", "a"},
                                         {"a.b[0][\"k\"]", "a.b[0][\"k\"]"},
                                         {"a.b.0", "a.b[0]"},
                                         {"null", "null"},
                                         {"true", "true"}}) {
    SCOPED_TRACE(c.src);
    vyr::AbsTraversalResult r = vyr::AbsTraversalForExpr(*Parse(c.src));
    ASSERT_TRUE(r.Traversal.has_value());
    EXPECT_TRUE(r.Diags.empty());
    EXPECT_EQ(TraversalText(*r.Traversal), c.want);
  }
}

TEST(StaticViewsTest, AbsTraversalFailures) {
  struct Case {
    std::string src;
    std::string subject;
  };
  // The subject covers the whole expression.
  for (const Case& c : std::vector<Case>{{"f(x)", "t.vyr:1,1-5"},
                                         {"\"a${b}\"", "t.vyr:1,1-8"},
                                         {"(a.b)", "t.vyr:1,1-6"},
                                         {"f(x).a", "t.vyr:1,1-7"},
                                         {"a[b]", "t.vyr:1,1-5"},
                                         {"a + 1", "t.vyr:1,1-6"},
                                         {"1", "t.vyr:1,1-2"}}) {
    SCOPED_TRACE(c.src);
    vyr::AbsTraversalResult r = vyr::AbsTraversalForExpr(*Parse(c.src));
    EXPECT_FALSE(r.Traversal.has_value());
    ExpectInvalid(r.Diags, kTraversalDetail, c.subject);
  }
}

TEST(StaticViewsTest, ExprAsKeyword) {
  struct Case {
    std::string src;
    std::string want;
  };
  // A keyword is a lone bare word. More steps, quotes, parentheses, a number or a call each give
  // the empty text rather than an error.
  for (const Case& c : std::vector<Case>{{"string", "string"},
                                         {"true", "true"},
                                         {"false", "false"},
                                         {"null", "null"},
                                         {"a.b", ""},
                                         {"\"string\"", ""},
                                         {"1", ""},
                                         {"(string)", ""},
                                         {"list(string)", ""}}) {
    SCOPED_TRACE(c.src);
    EXPECT_EQ(vyr::ExprAsKeyword(Parse(c.src).get()), c.want);
  }
  // A null expression is accepted and reads as no keyword.
  EXPECT_EQ(vyr::ExprAsKeyword(nullptr), "");
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
