#include "policy/runtime/find_attribute.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "vyr/pos.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::policy::runtime {
namespace {

std::optional<value::ValuePath> AttributeOf(const std::string& src) {
  auto parsed = vyr::vyrsyntax::ParseExpression(src, "t.vyr", vyr::kInitialPos);
  EXPECT_FALSE(parsed.Diags.HasErrors()) << parsed.Diags.Error();
  return FindAttribute(*parsed.Expr);
}

// The paths of conditions are kept per thread by name: conditions of the same attribute, of
// names that take the same place, and of names read again after others, each get the path of
// their own attribute, on every thread.
TEST(FindAttributeTest, EachConditionGetsThePathOfItsOwnAttribute) {
  // Names that take one place ("name" and "nbme": one length, first and last byte), and names
  // read again after others took their place.
  const std::vector<std::string> names{"name", "nbme",       "ab",        "ba",  "name",
                                       "x",    "versioning", "ab",        "a_b", "x",
                                       "nbme", "y",          "versioning"};
  auto check = [&] {
    for (const std::string& n : names) {
      SCOPED_TRACE(n);
      const std::optional<value::ValuePath> got = AttributeOf("attrs." + n + " == 1");
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, value::ValuePath().GetAttr(n));
    }
  };
  check();
  std::thread other(check);
  other.join();
  // A condition of two attributes, or of one twice, is about none.
  EXPECT_FALSE(AttributeOf("attrs.a == attrs.b").has_value());
  EXPECT_FALSE(AttributeOf("attrs.a == attrs.a").has_value());
  EXPECT_FALSE(AttributeOf("local.a == 1").has_value());
}

}  // namespace
}  // namespace ovpolicy::policy::runtime
