// Text inputs that are empty: a string as it is, anything else a parse failure.
#include <gtest/gtest.h>

#include "policy/lang/input.h"
#include "value/number.h"
#include "value/value.h"

namespace ovpolicy::policy::lang {
namespace {

using value::ValueType;

// For a string the text never reaches the parser, so nothing can complain about its being empty.
TEST(StringInputReviewTest, EmptyText) {
  const StringInput in("");
  vyr::ValueResult s = in.Resolve("name", ValueType::String());
  EXPECT_TRUE(s.Diags.empty()) << s.Diags.Error();
  EXPECT_TRUE(s.Value.RawEquals(value::StringVal("")));

  // Other types do go through the parser, which finds no expression. Dynamic is included because
  // it accepts a string value, yet empty text must not turn into an empty string there.
  for (const ValueType& want : {ValueType::Number(), ValueType::Bool(), ValueType::Dynamic()}) {
    vyr::ValueResult r = in.Resolve("name", want);
    ASSERT_TRUE(r.Diags.HasErrors()) << want.FriendlyName();
    EXPECT_TRUE(r.Value.RawEquals(value::UnknownVal(want))) << r.Value.DebugString();
    for (const auto& d : r.Diags) {
      ASSERT_TRUE(d->Subject.has_value());
      EXPECT_EQ(d->Subject->Filename.Str(), "<value for var.name>");
      EXPECT_EQ(d->Subject->Start.Line, 1);
    }
  }
}

}  // namespace
}  // namespace ovpolicy::policy::lang
