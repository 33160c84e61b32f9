/*
 * Decodes small parsed expressions into C++ targets and checks both the stored value and the
 * diagnostics. Parse supplies the expression, and Lines flattens diagnostics to text so that
 * wording and ranges are compared together. Some tests reuse one target across calls, so later
 * checks depend on what earlier calls left in it.
 */
#include "vyr/vyrdecode/decode_expression.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "value/value.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::vyr::vyrdecode {
namespace {

// The returned temporary lives until the end of the full statement, so `*Parse(...)` stays valid
// throughout the decode call it is passed to.
std::shared_ptr<const vyr::Expression> Parse(const std::string& src) {
  auto r = vyrsyntax::ParseExpression(src, "t.vyr", vyr::kInitialPos);
  EXPECT_FALSE(r.Diags.HasErrors()) << r.Diags.Error();
  return r.Expr;
}

std::vector<std::string> Lines(const vyr::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) {
    out.push_back(d->Summary + " | " + d->Detail + " | " +
                  (d->Subject ? d->Subject->String() : "none") + " | " +
                  (d->Context ? d->Context->String() : "none"));
  }
  return out;
}

TEST(DecodeExpressionTest, PlainTargets) {
  std::string s;
  EXPECT_TRUE(DecodeExpression(*Parse("\"a${1 + 1}\""), nullptr, s).empty());
  EXPECT_EQ(s, "a2");
  bool b = false;
  // Text converts to bool when it spells one; "yes" is refused in UnsuitableValues.
  EXPECT_TRUE(DecodeExpression(*Parse("\"true\""), nullptr, b).empty());
  EXPECT_TRUE(b);
  double d = 0;
  EXPECT_TRUE(DecodeExpression(*Parse("1.5"), nullptr, d).empty());
  EXPECT_EQ(d, 1.5);
  std::vector<std::string> list;
  // The elements differ in type, and the target's element type decides: the number 2 becomes the
  // text "2".
  EXPECT_TRUE(DecodeExpression(*Parse("[\"create\", 2]"), nullptr, list).empty());
  EXPECT_EQ(list, (std::vector<std::string>{"create", "2"}));
  std::map<std::string, bool> map;
  EXPECT_TRUE(DecodeExpression(*Parse("{b = true, a = false}"), nullptr, map).empty());
  EXPECT_EQ(map, (std::map<std::string, bool>{{"a", false}, {"b", true}}));
  // Starts with a value so that the null can be seen to clear it.
  std::optional<std::string> opt = "x";
  EXPECT_TRUE(DecodeExpression(*Parse("null"), nullptr, opt).empty());
  EXPECT_FALSE(opt.has_value());
}

// A plain member makes its attribute mandatory, while the optional one may be left out.
struct Version {
  std::string Required;
  std::optional<bool> Strict;
  static auto Fields() {
    return std::make_tuple(value::Field("required", &Version::Required),
                           value::Field("strict", &Version::Strict));
  }
};

TEST(DecodeExpressionTest, RecordOfAttributes) {
  Version v;
  EXPECT_TRUE(DecodeExpression(*Parse("{required = \">= 1\"}"), nullptr, v).empty());
  EXPECT_EQ(v.Required, ">= 1");
  EXPECT_FALSE(v.Strict.has_value());
  // Reuses v, whose Required was set by the first decode, so a partial write would show.
  vyr::Diagnostics diags = DecodeExpression(*Parse("{strict = true}"), nullptr, v);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0]->Summary, "Unsuitable value type");
  EXPECT_EQ(v.Required, ">= 1");  // untouched on failure
}

TEST(DecodeExpressionTest, UnsuitableValues) {
  bool b = true;
  // Columns start at 1 and the end is exclusive: 1-6 spans the five characters with quotes, 2-5
  // only the word inside them.
  EXPECT_EQ(Lines(DecodeExpression(*Parse("\"yes\""), nullptr, b)),
            std::vector<std::string>{"Unsuitable value type | Unsuitable value: a bool is "
                                     "required | t.vyr:1,2-5 | t.vyr:1,1-6"});
  EXPECT_TRUE(b);

  // A plain string has no empty state to take a null, unlike the optional in PlainTargets, so the
  // null is an error.
  std::string s = "kept";
  EXPECT_EQ(Lines(DecodeExpression(*Parse("null"), nullptr, s)),
            std::vector<std::string>{"Unsuitable value type | Unsuitable value: null value is "
                                     "not allowed | t.vyr:1,1-5 | t.vyr:1,1-5"});
  EXPECT_EQ(s, "kept");

  // With no context a reference fails to evaluate, and its unknown value cannot be stored.
  EXPECT_EQ(Lines(DecodeExpression(*Parse("var.x"), nullptr, s)),
            (std::vector<std::string>{
                "Variables not allowed | Variables may not be used here. | t.vyr:1,1-4 | none",
                "Unsuitable value type | Unsuitable value: value must be known | t.vyr:1,1-6 | "
                "t.vyr:1,1-6"}));

  // Null into a list gives an empty list.
  std::vector<std::string> list = {"old"};
  EXPECT_TRUE(DecodeExpression(*Parse("null"), nullptr, list).empty());
  EXPECT_TRUE(list.empty());
}

TEST(DecodeExpressionTest, TypedValueTakesAnything) {
  value::TypedValue v;
  // The expression that gives a string target two errors gives one here, because the unknown value
  // is itself accepted and stored.
  vyr::Diagnostics diags = DecodeExpression(*Parse("var.x"), nullptr, v);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0]->Summary, "Variables not allowed");
  EXPECT_FALSE(v.IsKnown());
  EXPECT_TRUE(DecodeExpression(*Parse("null"), nullptr, v).empty());
  EXPECT_TRUE(v.IsNull());
  EXPECT_FALSE(v.IsNoValue());
  // The mark on the variable's value must survive evaluation, conversion and storing.
  auto ctx = vyr::EvalContext::New(
      vyr::EvalContext::VariableMap{{"s", value::StringVal("x").Mark(value::SensitiveMark())}});
  EXPECT_TRUE(DecodeExpression(*Parse("s"), ctx.get(), v).empty());
  EXPECT_TRUE(v.HasMark(value::SensitiveMark()));
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrdecode
