#include "plugrine/internal/ovtestplugin/scenario.h"

#include <gtest/gtest.h>

namespace ovpolicy::plugrine::testplugin {
namespace {

TEST(ScenarioTest, ReadsEveryKey) {
  auto sc = ParseScenario(R"({
    "cookie_key": "K", "cookie_value": "V",
    "before": [{"stderr": "a\n"}, {"sleep": 5}, {"stdout": "b"}, {"exit": 3}],
    "after": [{"stderr": "c"}],
    "handshake": "1|2|tcp|x|grpc", "version": 6, "network": "unix", "send_cert": false,
    "lifetime_ms": 100, "stdio": [{"channel": 2, "data": "d"}, {"channel": 9}]
  })");
  ASSERT_TRUE(sc.ok()) << sc.error().Message();
  const Scenario& s = sc.value();
  EXPECT_EQ(s.cookieKey, "K");
  EXPECT_EQ(s.cookieValue, "V");
  ASSERT_EQ(s.before.size(), 4u);
  EXPECT_EQ(s.before[0].kind, Step::Kind::Stderr);
  EXPECT_EQ(s.before[0].text, "a\n");
  EXPECT_EQ(s.before[1].kind, Step::Kind::Sleep);
  EXPECT_EQ(s.before[1].n, 5);
  EXPECT_EQ(s.before[2].kind, Step::Kind::Stdout);
  EXPECT_EQ(s.before[3].kind, Step::Kind::Exit);
  EXPECT_EQ(s.before[3].n, 3);
  ASSERT_EQ(s.after.size(), 1u);
  EXPECT_EQ(s.handshake.value_or(""), "1|2|tcp|x|grpc");
  EXPECT_EQ(s.version.value_or(0), 6);
  EXPECT_EQ(s.network, "unix");
  EXPECT_FALSE(s.sendCert);
  EXPECT_EQ(s.lifetimeMs, 100);
  ASSERT_EQ(s.stdio.size(), 2u);
  EXPECT_EQ(s.stdio[0].channel, 2);
  EXPECT_EQ(s.stdio[0].data, "d");
  EXPECT_EQ(s.stdio[1].channel, 9);
  EXPECT_EQ(s.stdio[1].data, "");
}

TEST(ScenarioTest, ReadsTheConnectionModes) {
  auto sc = ParseScenario(R"({"shutdown": "hang", "tls": "example", "stdio_open": true,
                              "without": ["stdio", "health"], "grandchild_ms": 3000})");
  ASSERT_TRUE(sc.ok()) << sc.error().Message();
  EXPECT_EQ(sc.value().shutdown, Shutdown::Hang);
  EXPECT_EQ(sc.value().tls, Certificate::Example);
  EXPECT_TRUE(sc.value().stdioOpen);
  EXPECT_EQ(sc.value().without, (std::vector<std::string>{"stdio", "health"}));
  EXPECT_EQ(sc.value().grandchildMs, 3000);
  for (const char* mode : {"exit", "ignore"}) {
    auto m = ParseScenario(std::string("{\"shutdown\": \"") + mode + "\"}");
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m.value().shutdown, std::string(mode) == "exit" ? Shutdown::Exit : Shutdown::Ignore);
  }
  auto other = ParseScenario(R"({"tls": "other"})");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other.value().tls, Certificate::Other);
  EXPECT_EQ(ParseScenario("{}").value().tls, Certificate::Announced);
}

TEST(ScenarioTest, Refusals) {
  struct Row {
    const char* json;
    const char* error;
  };
  const Row rows[] = {
      {"[", "scenario: not JSON"},
      {"[]", "scenario: the scenario must be an object"},
      {R"({"colour": 1})", "scenario: unknown key \"colour\""},
      {R"({"before": {}})", "scenario: before must be an array"},
      {R"({"before": [{"dance": 1}]})", "scenario: unknown step \"dance\""},
      {R"({"before": [{"sleep": 1, "exit": 2}]})", "scenario: before step must have one key"},
      {R"({"after": [{"sleep": "long"}]})", "scenario: sleep must be a number"},
      {R"({"after": [{"exit": 1.5}]})", "scenario: exit must be a whole number"},
      {R"({"network": "udp"})", "scenario: network must be tcp or unix"},
      {R"({"send_cert": "yes"})", "scenario: send_cert must be true or false"},
      {R"({"stdio": [{"chan": 1}]})", "scenario: unknown stdio key \"chan\""},
      {R"({"handshake": 5})", "scenario: handshake must be a string"},
      {R"({"shutdown": "sulk"})", "scenario: shutdown must be exit, ignore or hang"},
      {R"({"tls": "none"})", "scenario: tls must be announced, other or example"},
      {R"({"without": ["broker"]})", "scenario: without names stdio, controller or health"},
  };
  for (const Row& r : rows) {
    auto sc = ParseScenario(r.json);
    ASSERT_FALSE(sc.ok()) << r.json;
    EXPECT_EQ(sc.error().Message(), r.error) << r.json;
  }
}

}  // namespace
}  // namespace ovpolicy::plugrine::testplugin
