/*
 * Checks which line is taken as the sanitizer report, and that ordinary error output yields none.
 */
#include "casetest/ov/sanitizer_report.h"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace ovpolicy::casetest {
namespace {

TEST(SanitizerReportTest, FindsTheFirstReportLine) {
  struct Case {
    std::string_view text;
    std::optional<std::string> want;
  };
  // The second text has "runtime error" without the colons around it, so it is no report. The
  // fourth has no newline and runs to the end of the text. In the last, the earlier position wins
  // although the AddressSanitizer marker is searched for first.
  const Case cases[] = {
      {"", std::nullopt},
      {"Error: Invalid expression\nruntime error in the policy\n", std::nullopt},
      {"Error: x\n==12==ERROR: AddressSanitizer: heap-use-after-free on address 0x1\n#0 f\n",
       "==12==ERROR: AddressSanitizer: heap-use-after-free on address 0x1"},
      {"==7==ERROR: LeakSanitizer: detected memory leaks",
       "==7==ERROR: LeakSanitizer: detected memory leaks"},
      {"a\nsrc/x.cpp:3:9: runtime error: signed integer overflow\nb\n==1==ERROR: AddressSanitizer: "
       "x\n",
       "src/x.cpp:3:9: runtime error: signed integer overflow"},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizerReport(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace ovpolicy::casetest
