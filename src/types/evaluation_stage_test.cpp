/*
 * Runs a table of accepted and rejected texts through the parser, then checks equality of the
 * stages.
 */
#include "types/evaluation_stage.h"

#include <gtest/gtest.h>

namespace ovpolicy::types {
namespace {

TEST(EvaluationStageTest, NewEvaluationStageTable) {
  struct Case {
    std::string text;
    std::string stage;  // empty: an error is wanted
  };
  // The rejected rows differ from valid names by case or one space, so a parser that trimmed or
  // folded would fail.
  const Case cases[] = {
      {"", "plan"},  {"plan", "plan"}, {"setup", "setup"}, {"Plan", ""},
      {"SETUP", ""}, {" plan", ""},    {"plan ", ""},      {"apply", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    const errors::Result<EvaluationStage> got = NewEvaluationStage(c.text);
    // An empty stage can mark an error because no valid stage has empty text; even empty input
    // gives "plan".
    if (c.stage.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), "invalid evaluation stage: " + c.text);
    } else {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(got.value().String(), c.stage);
    }
  }
  EXPECT_EQ(NewEvaluationStage("").value(), EvaluationStage::Plan());
  EXPECT_NE(EvaluationStage::Plan(), EvaluationStage::Setup());
}

}  // namespace
}  // namespace ovpolicy::types
