#include "casetest/ov/cli_text.h"

#include <gtest/gtest.h>

namespace ovpolicy::casetest {
namespace {

TEST(CliTextTest, StripSgrKeepsOtherEscapes) {
  EXPECT_EQ(StripSgr("\x1b[31mFailure!\x1b[0m x \x1b[1;4mb\x1b[0m"), "Failure! x b");
  EXPECT_EQ(StripSgr("\x1b[2K keep"), "\x1b[2K keep");
}

TEST(CliTextTest, SnippetsMustOccurInOrder) {
  const std::string err =
      "\x1b[31m\xe2\x95\xb7\x1b[0m\n\xe2\x94\x82 Error: First   thing\n"
      "\xe2\x94\x82\n\xe2\x94\x82 detail\n  text\n\xe2\x95\xb5\n";
  EXPECT_EQ(SnippetsInOrder(err, {"Error: First thing", "detail text"}),
            (std::vector<std::string>{"Error: First thing", "detail text"}));
  auto wrong = SnippetsInOrder(err, {"detail", "First"});
  ASSERT_EQ(wrong.size(), 3u);
  EXPECT_EQ(wrong[1], "not found in order: First");
  EXPECT_EQ(wrong[2], "Error: First thing detail text");
}

}  // namespace
}  // namespace ovpolicy::casetest
