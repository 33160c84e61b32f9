#include "vyr/json/navigation.h"

#include <gtest/gtest.h>

#include <string>

#include "vyr/json/parser.h"

namespace ovpolicy::vyr::json {
namespace {

TEST(JsonNavigationTest, ContextStrings) {
  //                       0         1         2         3         4         5
  //                       0123456789012345678901234567890123456789012345678901234
  const std::string src = "{\"a\": [{\"b\": {\"c\": 42}}], \"x\": 1, \"y.z\": {\"q\": [0, [7]]}}";
  const ParseResult res = ParseFileContent(src, "t.json", kInitialPos);
  ASSERT_TRUE(res.Diags.empty()) << res.Diags.Error();
  const Navigation nav(res.Root);
  EXPECT_EQ(nav.ContextString(static_cast<std::int64_t>(src.find("42"))), "a[0].b");
  EXPECT_EQ(nav.ContextString(static_cast<std::int64_t>(src.find("\"b\""))), "a[0]");
  EXPECT_EQ(nav.ContextString(6), "a");  // the opening bracket of a
  EXPECT_EQ(nav.ContextString(static_cast<std::int64_t>(src.find("\"x\""))), "");
  EXPECT_EQ(nav.ContextString(static_cast<std::int64_t>(src.find("1,"))),
            "");  // a scalar is never entered
  EXPECT_EQ(nav.ContextString(static_cast<std::int64_t>(src.find("7"))),
            "y.z.q[1]");  // names unchanged
  EXPECT_EQ(nav.ContextString(static_cast<std::int64_t>(src.find("0,"))), "y.z.q");
  EXPECT_EQ(nav.ContextString(1000), "");
  // The end byte of a range is outside it.
  EXPECT_EQ(nav.ContextString(static_cast<std::int64_t>(src.find("], \"x\"") + 1)), "");
}

TEST(JsonNavigationTest, RootArray) {
  const ParseResult res = ParseFileContent("[{}, {\"a\": {}}]", "t.json", kInitialPos);
  const Navigation nav(res.Root);
  EXPECT_EQ(nav.ContextString(2), "[0]");
  EXPECT_EQ(nav.ContextString(12), "[1].a");
  EXPECT_EQ(nav.ContextString(0), "");
}

}  // namespace
}  // namespace ovpolicy::vyr::json
