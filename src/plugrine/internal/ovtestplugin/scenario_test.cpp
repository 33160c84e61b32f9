/*
 * Checks ParseScenario through its public result only, feeding it JSON literals. Two tests read
 * accepted documents and compare the fields, and the third walks a table of refused documents with
 * their exact messages. Together they pin the JSON spelling of the keys and values, so renaming
 * one in the parser fails here.
 */
#include "plugrine/internal/ovtestplugin/scenario.h"

#include <gtest/gtest.h>

namespace ovpolicy::plugrine::testplugin {
namespace {

// Covers the cookie, step, handshake, network, lifetime and stdio keys; the connection modes have
// their own test below.
TEST(ScenarioTest, ReadsEveryKey) {
  // In a raw string the \n stays as two characters, and the JSON parser turns it into the line end
  // expected in Before[0].Text.
  auto sc = ParseScenario(R"({
    "cookie_key": "K", "cookie_value": "V",
    "before": [{"stderr": "a\n"}, {"sleep": 5}, {"stdout": "b"}, {"exit": 3}],
    "after": [{"stderr": "c"}],
    "handshake": "1|2|tcp|x|grpc", "version": 6, "network": "unix", "send_cert": false,
    "lifetime_ms": 100, "stdio": [{"channel": 2, "data": "d"}, {"channel": 9}]
  })");
  ASSERT_TRUE(sc.ok()) << sc.error().Message();
  const Scenario& s = sc.value();
  EXPECT_EQ(s.CookieKey, "K");
  EXPECT_EQ(s.CookieValue, "V");
  // The size is asserted first because the indexing below would be undefined on a shorter vector.
  ASSERT_EQ(s.Before.size(), 4u);
  EXPECT_EQ(s.Before[0].Kind, Step::Kind::Stderr);
  EXPECT_EQ(s.Before[0].Text, "a\n");
  EXPECT_EQ(s.Before[1].Kind, Step::Kind::Sleep);
  EXPECT_EQ(s.Before[1].N, 5);
  EXPECT_EQ(s.Before[2].Kind, Step::Kind::Stdout);
  EXPECT_EQ(s.Before[3].Kind, Step::Kind::Exit);
  EXPECT_EQ(s.Before[3].N, 3);
  ASSERT_EQ(s.After.size(), 1u);
  // The fallbacks differ from the expected values, so an unset optional fails the comparison
  // instead of crashing the test.
  EXPECT_EQ(s.Handshake.value_or(""), "1|2|tcp|x|grpc");
  EXPECT_EQ(s.Version.value_or(0), 6);
  EXPECT_EQ(s.Network, "unix");
  EXPECT_FALSE(s.SendCert);
  EXPECT_EQ(s.LifetimeMs, 100);
  ASSERT_EQ(s.Stdio.size(), 2u);
  EXPECT_EQ(s.Stdio[0].Channel, 2);
  EXPECT_EQ(s.Stdio[0].Data, "d");
  // The second item gives only a channel, which shows that data may be left out and reads as
  // empty.
  EXPECT_EQ(s.Stdio[1].Channel, 9);
  EXPECT_EQ(s.Stdio[1].Data, "");
}

TEST(ScenarioTest, ReadsTheConnectionModes) {
  auto sc = ParseScenario(R"({"shutdown": "hang", "tls": "example", "stdio_open": true,
                              "without": ["stdio", "health"], "grandchild_ms": 3000,
                              "multiplex": true})");
  ASSERT_TRUE(sc.ok()) << sc.error().Message();
  EXPECT_EQ(sc.value().Shutdown, Shutdown::Hang);
  EXPECT_EQ(sc.value().Tls, Certificate::Example);
  EXPECT_TRUE(sc.value().StdioOpen);
  EXPECT_EQ(sc.value().Without, (std::vector<std::string>{"stdio", "health"}));
  EXPECT_EQ(sc.value().GrandchildMs, 3000);
  EXPECT_TRUE(sc.value().Multiplex);
  // The document above can hold only one mode, so the two remaining shutdown modes get a document
  // each.
  for (const char* mode : {"exit", "ignore"}) {
    auto m = ParseScenario(std::string("{\"shutdown\": \"") + mode + "\"}");
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m.value().Shutdown, std::string(mode) == "exit" ? Shutdown::Exit : Shutdown::Ignore);
  }
  auto other = ParseScenario(R"({"tls": "other"})");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other.value().Tls, Certificate::Other);
  // An empty object is a valid scenario, and the certificate then keeps its default.
  EXPECT_EQ(ParseScenario("{}").value().Tls, Certificate::Announced);
}

TEST(ScenarioTest, Refusals) {
  struct Row {
    const char* json;
    const char* error;
  };
  // Each document breaks one rule. "[" is not JSON, while "[]" is valid JSON of the wrong shape,
  // so they reach different checks. The two bad numbers do likewise: "long" fails as a non-number
  // and 1.5 as a fraction.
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
    // The assertion stops the test before error() is read from a successful result; the streamed
    // JSON tells which row failed.
    ASSERT_FALSE(sc.ok()) << r.json;
    EXPECT_EQ(sc.error().Message(), r.error) << r.json;
  }
}

}  // namespace
}  // namespace ovpolicy::plugrine::testplugin
