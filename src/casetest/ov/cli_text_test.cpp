/*
 * Checks the text helpers on literal inputs: stripping SGR sequences, finding snippets in order,
 * and masking log times, ids and connect times. The two table tests pair an input with its
 * expected output and print the input when a row fails. Rows whose two sides are equal pin down
 * what has to stay untouched, so a match that grows too broad shows up here.
 */
#include "casetest/ov/cli_text.h"

#include <gtest/gtest.h>

namespace ovpolicy::casetest {
namespace {

TEST(CliTextTest, StripSgrKeepsOtherEscapes) {
  EXPECT_EQ(StripSgr("\x1b[31mFailure!\x1b[0m x \x1b[1;4mb\x1b[0m"), "Failure! x b");
  // This sequence ends in "K" rather than "m", so it is not SGR and stays.
  EXPECT_EQ(StripSgr("\x1b[2K keep"), "\x1b[2K keep");
}

TEST(CliTextTest, SnippetsMustOccurInOrder) {
  const std::string err =
      "\x1b[31m\xe2\x95\xb7\x1b[0m\n\xe2\x94\x82 Error: First   thing\n"
      "\xe2\x94\x82\n\xe2\x94\x82 detail\n  text\n\xe2\x95\xb5\n";
  // "detail text" spans a line break in `err`; it matches because white space is folded before the
  // search.
  EXPECT_EQ(SnippetsInOrder(err, {"Error: First thing", "detail text"}),
            (std::vector<std::string>{"Error: First thing", "detail text"}));
  // "First" occurs only before "detail", so the search fails at the second snippet and returns
  // three strings: the found one, the message and the normalised text.
  auto wrong = SnippetsInOrder(err, {"detail", "First"});
  ASSERT_EQ(wrong.size(), 3u);
  EXPECT_EQ(wrong[1], "not found in order: First");
  EXPECT_EQ(wrong[2], "Error: First thing detail text");
}

TEST(CliTextTest, LogLinesLoseTheirTimesAndIds) {
  // A line counts as the logger's only with a time with milliseconds at its very start; in such a
  // line a non-numeric value, as in "id=x", is kept.
  const struct {
    std::string in, out;
  } rows[] = {
      {"2026-12-24T20:18:02.392Z [ERROR] exited: plugin=/p id=17317 error=\"x\"\n",
       "<LOGTIME> [ERROR] exited: plugin=/p id=<PID> error=\"x\"\n"},
      {"2026-01-02T03:04:05.678+0130 [DEBUG] started: pid=9 id=x\nnext id=3\n",
       "<LOGTIME> [DEBUG] started: pid=<PID> id=x\nnext id=3\n"},
      {"2026-01-02T03:04:05.678-0500 [INFO]  no ids", "<LOGTIME> [INFO]  no ids"},
      // Not the logger's time: kept.
      {"2026-01-02T03:04:05Z [WARN] id=1\n", "2026-01-02T03:04:05Z [WARN] id=1\n"},
      {"\x1b[31m\u2502\x1b[0m 2026-01-02T03:04:05.678Z id=1\n",
       "\x1b[31m\u2502\x1b[0m 2026-01-02T03:04:05.678Z id=1\n"},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(NormaliseLogLines(row.in), row.out) << row.in;
}

TEST(CliTextTest, ConnectTimesAreHidden) {
  const struct {
    std::string in, out;
  } rows[] = {
      {"x: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server.\n",
       "x: Failed to connect to 127.0.0.1 port 9 after <MS> ms: Couldn't connect to server.\n"},
      {"Failed to connect to h port 1 after 1234 ms: a\nFailed to connect to h port 2 after 7 ms: "
       "b",
       "Failed to connect to h port 1 after <MS> ms: a\nFailed to connect to h port 2 after <MS> "
       "ms: b"},
      // Other times, and the words without a time, are kept.
      {"GET u failed after 3 attempts: Failed to connect to h port 1: refused\nafter 2 ms: x\n",
       "GET u failed after 3 attempts: Failed to connect to h port 1: refused\nafter 2 ms: x\n"},
      {"Failed to connect to h port 1 after ms: x", "Failed to connect to h port 1 after ms: x"},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(HideConnectTimes(row.in), row.out) << row.in;
}

}  // namespace
}  // namespace ovpolicy::casetest
