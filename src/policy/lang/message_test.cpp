/*
 * Checks when a message's evaluated string may stand in for its redacted text. The first tests ask
 * MessageTextIsItsValue about single expressions, which are parsed but never evaluated. The last
 * one evaluates messages both ways and compares the texts, so it ties that answer to
 * EvaluateMessageWithRedaction.
 */
#include "policy/lang/message.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "policy/lang/functions.h"
#include "value/value.h"
#include "vyr/eval_context.h"
#include "vyr/pos.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::policy::lang {
namespace {

vyr::ExpressionPtr Parse(std::string_view text) {
  auto parsed = vyr::vyrsyntax::ParseExpression(text, "m.vyr", vyr::kInitialPos);
  EXPECT_FALSE(parsed.Diags.HasErrors()) << text;
  return parsed.Expr;
}

// The parsed expression is a temporary that lives until the whole return expression is done, so
// the reference stays valid during the check.
bool TextIsValue(std::string_view text) { return MessageTextIsItsValue(*Parse(text)); }

TEST(MessageTextIsItsValueTest, TemplatesOfRepeatableCoreCalls) {
  EXPECT_TRUE(TextIsValue(R"("plain text")"));
  EXPECT_TRUE(TextIsValue(R"("a is ${attrs.a}")"));
  EXPECT_TRUE(TextIsValue(R"("${core::length(core::split("-", attrs.a))} parts")"));
  EXPECT_TRUE(TextIsValue(R"("%{ for p in ["x", "y"] }${core::upper(p)}%{ endfor }")"));
}

// Calls nested inside a repeatable one count as well, as getresources within length shows. A name
// without the "core::" prefix is refused whatever it does, so plain upper fails where core::upper
// passes.
TEST(MessageTextIsItsValueTest, CallsWhoseResultOrEffectsDifferBetweenCalls) {
  EXPECT_FALSE(TextIsValue(R"("at ${core::timestamp()}")"));
  EXPECT_FALSE(TextIsValue(R"("${core::length(core::getresources("x", {}))} found")"));
  EXPECT_FALSE(TextIsValue(R"("${core::getdatasource("x", {}).id}")"));
  EXPECT_FALSE(TextIsValue(R"("${core::gethttprequest("http://h/").status}")"));
  EXPECT_FALSE(TextIsValue(R"("${provider::p::f(attrs.a)}")"));
  EXPECT_FALSE(TextIsValue(R"("${upper(attrs.a)}")"));
}

TEST(MessageTextIsItsValueTest, ExpressionsThatAreNoTemplate) {
  EXPECT_FALSE(TextIsValue("attrs.a"));
  // The call itself is repeatable; the answer is false only because the expression is not a
  // template.
  EXPECT_FALSE(TextIsValue(R"(core::upper(attrs.a))"));
}

// What the enforce node relies on: where the text is the value, a clean, unmarked evaluation
// gives the text that evaluating the message again part by part gives, without diagnostics.
TEST(MessageTextIsItsValueTest, TextEqualsTheRedactedText) {
  auto ctx = vyr::EvalContext::New(
      vyr::EvalContext::VariableMap{{"attrs", *value::ObjectVal({{"a", value::StringVal("x-y")},
                                                                 {"n", value::NumberIntVal(3)},
                                                                 {"b", value::BoolVal(true)}})}},
      GetFunctions({}, {}));
  // With the values above, the texts are "a is x-y, 3 and true", "2 parts of X-Y" and "[x][y]".
  for (std::string_view text :
       {R"("a is ${attrs.a}, ${attrs.n} and ${attrs.b}")",
        R"("${core::length(core::split("-", attrs.a))} parts of ${core::upper(attrs.a)}")",
        R"("%{ for p in core::split("-", attrs.a) }[${p}]%{ endfor }")"}) {
    auto expr = Parse(text);
    ASSERT_TRUE(MessageTextIsItsValue(*expr)) << text;
    vyr::ValueResult once = expr->Value(ctx.get());
    ASSERT_TRUE(once.Diags.empty()) << text;
    // These are the preconditions of the promise: a marked value would be replaced by the
    // redaction text, and the comparison below would not hold.
    ASSERT_TRUE(once.Value.IsKnown() && !once.Value.ContainsMarked()) << text;
    MessageResult again = EvaluateMessageWithRedaction(*expr, ctx.get());
    EXPECT_TRUE(again.Diags.empty()) << text;
    EXPECT_EQ(again.Text, once.Value.AsString()) << text;
  }
}

}  // namespace
}  // namespace ovpolicy::policy::lang
