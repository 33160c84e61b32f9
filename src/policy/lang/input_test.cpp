/*
 * Checks how both kinds of Input resolve: which value comes back, which diagnostics come with it
 * and which source position they name. The table covers the string shortcut and the parsed path,
 * and later tests look closer at parse failures and positions. The last test goes through the base
 * class, as a caller holding mixed inputs would.
 */
#include "policy/lang/input.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "policy/lang/sensitive.h"
#include "value/error.h"
#include "value/number.h"
#include "value/value.h"

namespace ovpolicy::policy::lang {
namespace {

using value::TypedValue;
using value::ValueType;

TEST(ValueInputTest, ReturnsValueUnchanged) {
  // The mark is part of what RawEquals compares, so the test also shows that resolving keeps it.
  const TypedValue v = value::NumberIntVal(7).Mark(Sensitive());
  const ValueInput in(v);
  // The wanted type is not applied here: a number stays a number even when a string is wanted.
  vyr::ValueResult r = in.Resolve("count", ValueType::String());
  EXPECT_TRUE(r.Value.RawEquals(v));
  EXPECT_TRUE(r.Diags.empty());
}

// The same text gives different values by wanted type: "42" stays a string for String and becomes
// the number 42 for Number. The bare word "hello" parses as a variable and fails only on
// evaluation, which has no context, whereas "4 2" already fails in the parser.
TEST(StringInputTest, ResolveTable) {
  struct Case {
    const char* name;
    std::string text;
    ValueType want;
    TypedValue value;                    // wanted value when `summaries` is empty
    std::vector<std::string> summaries;  // summaries of the error diagnostics, in order
  };
  const std::vector<Case> cases = {
      {"string is not parsed", "42", ValueType::String(), value::StringVal("42"), {}},
      {"string keeps spaces and quotes",
       " \"a b\" ",
       ValueType::String(),
       value::StringVal(" \"a b\" "),
       {}},
      {"string is NFC", "e\xCC\x81", ValueType::String(), value::StringVal("\xC3\xA9"), {}},
      {"empty string", "", ValueType::String(), value::StringVal(""), {}},
      {"number", "42", ValueType::Number(), value::NumberIntVal(42), {}},
      {"bool", "true", ValueType::Bool(), value::BoolVal(true), {}},
      {"any with quoted text", "\"hello\"", ValueType::Dynamic(), value::StringVal("hello"), {}},
      {"any with a number", "1.5", ValueType::Dynamic(), value::NumberFloatVal(1.5), {}},
      {"any with a bare word",
       "hello",
       ValueType::Dynamic(),
       TypedValue(),
       {"Variables not allowed"}},
      {"number with extra tokens",
       "4 2",
       ValueType::Number(),
       TypedValue(),
       {"Extra characters after expression"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StringInput in(c.text);
    vyr::ValueResult r = in.Resolve("region", c.want);
    // No summaries means a clean success, so even a warning would fail the row.
    if (c.summaries.empty()) {
      EXPECT_TRUE(r.Diags.empty()) << r.Diags.Error();
      EXPECT_TRUE(r.Value.RawEquals(c.value)) << r.Value.DebugString();
      continue;
    }
    // The count must match before the loop indexes both lists in step.
    ASSERT_EQ(r.Diags.size(), c.summaries.size()) << r.Diags.Error();
    for (std::size_t i = 0; i < c.summaries.size(); ++i) {
      EXPECT_EQ(r.Diags[i]->Severity, vyr::DiagError);
      EXPECT_EQ(r.Diags[i]->Summary, c.summaries[i]);
      ASSERT_TRUE(r.Diags[i]->Subject.has_value());
      // The input's name, "region" here, appears in the file name, which tells the user which
      // variable held the bad text.
      EXPECT_EQ(r.Diags[i]->Subject->Filename.Str(), "<value for var.region>");
    }
  }
}

// Covers empty text, trailing tokens and two unclosed brackets. Each must give an unknown number
// rather than a null or a partly parsed value such as 4.
TEST(StringInputTest, ParseFailureGivesUnknownOfWantedType) {
  for (const std::string text : {"", "4 2", "{", "[1,"}) {
    SCOPED_TRACE(text);
    const StringInput in(text);
    vyr::ValueResult r = in.Resolve("count", ValueType::Number());
    ASSERT_TRUE(r.Diags.HasErrors());
    EXPECT_TRUE(r.Value.RawEquals(value::UnknownVal(ValueType::Number()))) << r.Value.DebugString();
    for (const auto& d : r.Diags) {
      ASSERT_TRUE(d->Subject.has_value()) << d->Summary;
      EXPECT_EQ(d->Subject->Filename.Str(), "<value for var.count>");
    }
  }
}

// In "4 2" the error points at the second token. Columns count from one and bytes from zero, so
// the "2" stands at column 3 and byte 2.
TEST(StringInputTest, ParseStartsAtLineOneColumnOne) {
  const StringInput in("4 2");
  vyr::ValueResult r = in.Resolve("n", ValueType::Number());
  ASSERT_EQ(r.Diags.size(), 1u);
  ASSERT_TRUE(r.Diags[0]->Subject.has_value());
  EXPECT_EQ(r.Diags[0]->Subject->Start.Line, 1);
  EXPECT_EQ(r.Diags[0]->Subject->Start.Column, 3);
  EXPECT_EQ(r.Diags[0]->Subject->Start.Byte, 2);
}

// Text "3" and the typed number 3 must be indistinguishable once resolved for a number input.
TEST(StringInputTest, ThroughTheInterface) {
  std::vector<std::unique_ptr<Input>> inputs;
  inputs.push_back(std::make_unique<StringInput>("3"));
  inputs.push_back(std::make_unique<ValueInput>(value::NumberIntVal(3)));
  for (const auto& in : inputs) {
    vyr::ValueResult r = in->Resolve("n", ValueType::Number());
    EXPECT_TRUE(r.Diags.empty());
    EXPECT_TRUE(r.Value.RawEquals(value::NumberIntVal(3))) << r.Value.DebugString();
  }
}

}  // namespace
}  // namespace ovpolicy::policy::lang
