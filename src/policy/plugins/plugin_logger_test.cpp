/*
 * Checks how environment text becomes a log level and that loggers follow it, setting and clearing
 * real variables of the test process as it goes.
 */
#include "policy/plugins/plugin_logger.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ovpolicy::policy::plugins {
namespace {

TEST(PluginLoggerTest, LevelFromTheEnvironment) {
  struct Case {
    const char* value;  // null: unset
    vyrlog::Level want;
  } cases[] = {
      {nullptr, vyrlog::Level::Error},   {"debug", vyrlog::Level::Debug},
      {" TRACE ", vyrlog::Level::Trace}, {"warn", vyrlog::Level::Warn},
      {"loud", vyrlog::Level::Error},    {"none", vyrlog::Level::Error},
      {"", vyrlog::Level::Error},        {"off", vyrlog::Level::Off},
  };
  // Each case replaces the value the one before it left, so the variable has to be removed
  // explicitly for the unset case.
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      ::unsetenv("OV_POLICY_LOG_LEVEL_my-plugin");
    } else {
      ::setenv("OV_POLICY_LOG_LEVEL_my-plugin", c.value, 1);
    }
    EXPECT_EQ(LogLevel("my-plugin"), c.want) << (c.value ? c.value : "(unset)");
  }
  // The name is used unchanged: another case is another variable.
  ::setenv("OV_POLICY_LOG_LEVEL_my-plugin", "debug", 1);
  EXPECT_EQ(LogLevel("MY-PLUGIN"), vyrlog::Level::Error);
  EXPECT_TRUE(NewLogger("my-plugin")->IsDebug());
  // Nothing here sets a variable for "other", so the logger gets the Error default and warnings
  // are off.
  EXPECT_FALSE(NewLogger("other")->IsWarn());
  ::unsetenv("OV_POLICY_LOG_LEVEL_my-plugin");
}

}  // namespace
}  // namespace ovpolicy::policy::plugins
