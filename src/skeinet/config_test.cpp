/*
 * Pins the default configuration, the messages and order of its checks, and the copying of a
 * record. The table test gives each case a fresh copy of the defaults, applies the case's change
 * and compares the resulting message, so no case sees the changes of another.
 */
#include "skeinet/config.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "skeinet/test_peer.h"

namespace ovpolicy::skeinet {
namespace {

TEST(ConfigTest, Defaults) {
  auto c = DefaultConfig();
  EXPECT_EQ(c->AcceptBacklog, 256);
  EXPECT_TRUE(c->EnableKeepAlive);
  EXPECT_EQ(c->KeepAliveInterval, std::chrono::seconds(30));
  EXPECT_EQ(c->ConnectionWriteTimeout, std::chrono::seconds(10));
  EXPECT_EQ(c->MaxStreamWindowSize, 262144u);
  EXPECT_EQ(c->StreamOpenTimeout, std::chrono::seconds(75));
  EXPECT_EQ(c->StreamCloseTimeout, std::chrono::seconds(300));
  EXPECT_EQ(c->LogOutput, vyrlog::StderrOutput());
  EXPECT_EQ(c->Logger, nullptr);
  // An Error tests true when it holds a problem, so false means that the defaults pass the checks.
  EXPECT_FALSE(VerifyConfig(*c));
}

TEST(ConfigTest, VerifyReportsTheFirstProblem) {
  auto logger = std::make_shared<testing::CaptureLogger>();
  struct Case {
    const char* name;
    std::function<void(Config&)> change;
    const char* want;  // "" for no error
  };
  const std::vector<Case> cases = {
      {"defaults", [](Config&) {}, ""},
      {"zero backlog and interval",
       [](Config& c) {
         // Both fields are bad, so the expected text also proves that the backlog is checked
         // before the interval.
         c.AcceptBacklog = 0;
         c.KeepAliveInterval = {};
       },
       "backlog must be positive"},
      {"negative backlog", [](Config& c) { c.AcceptBacklog = -1; }, "backlog must be positive"},
      {"zero interval", [](Config& c) { c.KeepAliveInterval = {}; },
       "keep-alive interval must be positive"},
      {"zero interval, keep-alive off",
       [](Config& c) {
         // The interval is checked even when the keep-alive task is switched off.
         c.EnableKeepAlive = false;
         c.KeepAliveInterval = {};
       },
       "keep-alive interval must be positive"},
      {"negative interval passes",
       [](Config& c) { c.KeepAliveInterval = std::chrono::seconds(-1); }, ""},
      {"window exactly 262144", [](Config& c) { c.MaxStreamWindowSize = 262144; }, ""},
      {"window one less", [](Config& c) { c.MaxStreamWindowSize = 262143; },
       "MaxStreamWindowSize must be larger than 262144"},
      {"both log targets", [&](Config& c) { c.Logger = logger; },
       "both Logger and LogOutput may not be set, select one"},
      {"no log target", [](Config& c) { c.LogOutput = nullptr; },
       "one of Logger or LogOutput must be set, select one"},
  };
  for (const Case& c : cases) {
    Config config = DefaultConfig()->Clone();
    c.change(config);
    // A passing configuration yields an empty message, so one comparison serves passing and
    // failing cases alike.
    EXPECT_EQ(VerifyConfig(config).Message(), c.want) << c.name;
  }
}

TEST(ConfigTest, CloneCopiesEveryField) {
  Config a = *DefaultConfig();
  a.AcceptBacklog = 3;
  a.StreamCloseTimeout = std::chrono::milliseconds(5);
  Config b = a.Clone();
  EXPECT_EQ(b.AcceptBacklog, 3);
  EXPECT_EQ(b.StreamCloseTimeout, std::chrono::milliseconds(5));
  // Only the pointer is copied: both records share one output.
  EXPECT_EQ(b.LogOutput, a.LogOutput);
}

}  // namespace
}  // namespace ovpolicy::skeinet
