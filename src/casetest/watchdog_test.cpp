/*
 * A death test whose child process arms a 20 ms watchdog and then sleeps in an endless loop, so
 * reaching exit code 1 depends on the watchdog.
 */
#include "casetest/watchdog.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace ovpolicy::casetest {
namespace {

using std::chrono_literals::operator""ms;

TEST(CaseWatchdogDeathTest, AHungCaseEndsTheRunnerWithAFailure) {
  EXPECT_EXIT(
      {
        CaseWatchdog watchdog(20ms);
        watchdog.Arm("cases/stuck.case");
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(1), "FAIL cases/stuck.case: still running after 20 ms \\(hung\\)");
}

}  // namespace
}  // namespace ovpolicy::casetest
