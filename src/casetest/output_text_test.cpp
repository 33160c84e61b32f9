/*
 * Checks the expectation form of output through a table of byte strings and wanted lines, covering
 * line ends, escapes, times and placeholders, and then checks one expansion back.
 */
#include "casetest/output_text.h"

#include <gtest/gtest.h>

namespace ovpolicy::casetest {
namespace {

using Lines = std::vector<std::string>;

TEST(OutputText, Lines) {
  // The longer text comes first; otherwise "/h" would be replaced inside "/h/bin/x".
  const std::vector<Placeholder> ph = {{"/h/bin/x", "<EXE>"}, {"/h", "<HOME>"}};
  struct Case {
    std::string bytes;
    Lines want;
  };
  // The second date in the log case has a one-digit month, so it must stay unchanged.
  const Case cases[] = {
      {"", {}},
      {"a\n", {"a"}},
      {"a", {"a<NOEOL>"}},
      {"a\n\n", {"a", "<EMPTY>"}},
      {"\n\na\n\n\n", {"", "", "a", "<EMPTY>", "<EMPTY>"}},
      {"\x1b[31mred\\ \n", {"\\x1b[31mred\\\\\\x20"}},
      {"tab\there\r\n", {"tab\there\\x0d"}},
      {"\xff\xc3\xa9\x7f\n", {"\\xff\xc3\xa9\\x7f"}},
      {"log 2026/01/02 03:04:05 x 2026/1/02 03:04:05\n", {"log <DATETIME> x 2026/1/02 03:04:05"}},
      {"run /h/bin/x in /h/q\n", {"run <EXE> in <HOME>/q"}},
  };
  // The input is added to the message so that a failure names its case.
  for (const Case& tc : cases) EXPECT_EQ(ExpectationLines(tc.bytes, ph), tc.want) << tc.bytes;
  EXPECT_EQ(ExpandPlaceholders("<EXE> <HOME>/a", ph), "/h/bin/x /h/a");
}

}  // namespace
}  // namespace ovpolicy::casetest
