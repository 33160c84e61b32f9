/*
 * Runs the registry client against scripted and silent local servers and checks what a caller can
 * observe: error texts, error kinds, request counts and timing. Each test builds a Registry over
 * its own HTTP client, scripts the server's answers before starting it, and then reads the
 * server's log to tell a retried request from a single one. Timing checks pair a limit with
 * generous slack, so they separate a right wait from a wrong one without needing a fast machine.
 * The last test sends nothing and looks only at the headers of built requests.
 */
#include "internal/registry/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/testserver/fixture_ca.h"
#include "http/testserver/scoped_env.h"
#include "http/testserver/scripted.h"
#include "http/testserver/silent_server.h"
#include "internal/limits/limits.h"

namespace ovpolicy::internal::registry {
namespace {

using namespace std::chrono_literals;
using http::testserver::ScopedEnv;
using http::testserver::ScriptedResponse;
using http::testserver::ScriptedServer;
using Clock = std::chrono::steady_clock;

// The environment guards are kept in a member so that the isolation lasts as long as the fixture
// object, which gtest creates anew for each test.
class RegistryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { http::GlobalInit(); }
  void SetUp() override {
    env_ = http::testserver::IsolatedHttpEnvironment(http::testserver::FixtureCa::Get().CaFile);
  }
  // Starts from the registry's own client options by default, so a test that passes none runs with
  // the same limits that the settings test checks. A test that needs a shorter limit copies those
  // options, changes one field and passes the copy.
  static std::unique_ptr<Registry> Make(http::ClientOptions o = RegistryClientOptions()) {
    return std::make_unique<Registry>(std::make_shared<const http::Client>(o));
  }
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Three attempts have two waits between them, so the waits are read as the gaps between the
// arrival times that the server logged.
TEST_F(RegistryTest, RetryWaitsAre250And500Milliseconds) {
  ScriptedServer s(true);
  s.Add("/busy", {{503, "", -1, 0ms, ""}});
  s.Start();
  auto reg = Make();
  auto r = reg->Get({}, s.Url("/busy"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "GET " + s.Url("/busy") + " failed after 3 attempts: GET " +
                                     s.Url("/busy") + ": 503 Service Unavailable");
  const auto log = s.Log();
  // Must be an ASSERT: the next line indexes up to log[2].
  ASSERT_EQ(log.size(), 3u);
  const auto first = log[1].At - log[0].At, second = log[2].At - log[1].At;
  // At least the waits; at most them with room for a loaded machine (a wait in the wrong unit
  // still shows).
  EXPECT_GE(first, 250ms);
  // Both upper limits are the wait plus 2000 ms of slack. The gap also holds the time to answer
  // one attempt and to send the next, so it can't be compared with 250 ms exactly.
  EXPECT_LT(first, 2250ms);
  EXPECT_GE(second, 500ms);
  EXPECT_LT(second, 2500ms);
}

TEST_F(RegistryTest, CancelDuringAWaitReturnsAtOnceAndStaysRecognisable) {
  ScriptedServer s(true);
  // Discovery gets a 503 as well, so the calls that begin with discovery end up in the same retry
  // wait as a plain Get.
  s.Add("/.well-known/orvane.json", {{503, "", -1, 0ms, ""}});
  s.Add("/busy", {{503, "", -1, 0ms, ""}});
  s.Start();
  auto reg = Make();
  reg->RetryStep = 5000ms;  // a wait far longer than the test
  const std::string host = "127.0.0.1:" + std::to_string(s.Port());
  struct Call {
    std::string name;
    std::function<std::optional<errors::Error>(const trace::Context&)> run;
    std::string want;
  };
  // Each entry point gets its own row because each wraps the error differently. ListVersions never
  // gets past discovery here, so its text is the one Discover gives.
  const std::vector<Call> calls = {
      {"get", [&](const trace::Context& c) { return reg->Get(c, s.Url("/busy")).error(); },
       "context cancelled"},
      {"discover", [&](const trace::Context& c) { return reg->Discover(c, host).error(); },
       "discovering " + host + ": context cancelled"},
      {"ListVersions",
       [&](const trace::Context& c) { return reg->ListVersions(c, host, "acme", "w").error(); },
       "discovering " + host + ": context cancelled"},
      {"getJSON",
       [&](const trace::Context& c) {
         // The decoder is only there to complete the call: the server answers 503, so there is no
         // document to decode.
         return reg->GetJSON(c, s.Url("/busy"), [](const jsondoc::Value&) { return std::nullopt; });
       },
       "context cancelled"},
  };
  for (const Call& call : calls) {
    trace::Cancellable c = trace::Context().WithCancel();
    std::optional<errors::Error> err;
    // The worker writes `returned` and `err`, and this thread reads them only after the join, so
    // neither needs a lock.
    Clock::time_point cancelled, returned;
    std::thread t([&] {
      err = call.run(c.Ctx);
      returned = Clock::now();
    });
    // Likely the first attempt has failed and the call waits by now; a cancel before or
    // during that attempt ends the same way, at the wait.
    std::this_thread::sleep_for(200ms);
    // Taken before Cancel, so that the measured time includes the cancellation itself. Taken
    // afterwards, the worker could already have returned and the difference would be negative.
    cancelled = Clock::now();
    c.Cancel();
    t.join();
    ASSERT_TRUE(err.has_value()) << call.name;
    EXPECT_EQ(err->Message(), call.want) << call.name;
    EXPECT_TRUE(errors::Is(*err, errors::Kind::Cancelled)) << call.name;
    // Half of the 5000 ms retry step: a call that slept its wait out can't pass.
    EXPECT_LT(returned - cancelled, 2500ms) << call.name;  // not at the wait's end after 5 s
  }
  // A configured base skips discovery: the listing's own wrapper carries the cancellation.
  reg->ProvidersBaseFunc = [&](std::string_view) { return s.Url("/p"); };
  // Cancelled before the call starts, so no thread or timing is needed for these two checks.
  trace::Cancellable c = trace::Context().WithCancel();
  c.Cancel();
  auto listed = reg->ListVersions(c.Ctx, host, "acme", "w");
  ASSERT_FALSE(listed.ok());
  EXPECT_TRUE(errors::Is(listed.error(), errors::Kind::Cancelled)) << listed.error().Message();
  auto found = reg->FindPackage(c.Ctx, host, "acme", "w", "1.0.0", "linux", "amd64");
  ASSERT_FALSE(found.ok());
  EXPECT_TRUE(errors::Is(found.error(), errors::Kind::Cancelled)) << found.error().Message();
  EXPECT_TRUE(found.error().Message().starts_with("finding package acme/w 1.0.0 (linux_amd64): "));
  // A deadline is told apart from a cancellation.
  auto late = reg->Get(trace::Context().WithTimeout(100ms), s.Url("/busy"));
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(errors::Is(late.error(), errors::Kind::DeadlineExceeded));
  EXPECT_FALSE(errors::Is(late.error(), errors::Kind::Cancelled));
}

// Checks both sides of the limit: a body of exactly kMaxBodyBytes is returned whole, and one byte
// more is refused.
TEST_F(RegistryTest, BodiesAreBoundedAndNotRetried) {
  ScriptedServer s(true);
  s.Add("/fits", {{200, "", -1, 0ms, std::string(limits::kMaxBodyBytes, 'x')}});
  s.Add("/over", {{200, "", -1, 0ms, std::string(limits::kMaxBodyBytes + 1, 'x')}});
  s.Start();
  auto reg = Make();
  auto fits = reg->Get({}, s.Url("/fits"));
  ASSERT_TRUE(fits.ok()) << fits.error().Message();
  EXPECT_EQ(fits.value().size(), limits::kMaxBodyBytes);
  auto over = reg->Get({}, s.Url("/over"));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Message(),
            "response body of " + s.Url("/over") + " is larger than 33554432 bytes");
  // The log covers both paths. If the oversized body were retried like a 503, there would be four
  // entries, one for /fits and three for /over.
  EXPECT_EQ(s.Log().size(), 2u) << "one request each";
}

TEST_F(RegistryTest, AStalledBodyFailsOnceWithoutRetries) {
  ScriptedServer s(true);
  s.Add("/stall", {{200, "", 10, 30000ms, std::string(100, 'y')}});
  s.Start();
  // The body stalls only once its head has come. When the server took longer than the stall
  // limit to answer at all (a loaded machine), that is a stalled head, retried: the case then
  // runs again with a longer limit.
  for (auto stall = 200ms; stall <= 3200ms; stall *= 2) {
    http::ClientOptions o = RegistryClientOptions();
    o.StallTimeout = stall;
    auto reg = Make(o);
    // The server and its log are shared by all runs, so requests are counted from here and not
    // from zero.
    const std::size_t before = s.Log().size();
    const auto start = Clock::now();
    auto r = reg->Get({}, s.Url("/stall"));
    ASSERT_FALSE(r.ok());
    // The case of the prefix tells the two failures apart: "GET " opens the text given after the
    // last retry, while a single failed attempt starts with "Get" and the quoted URL.
    if (r.error().Message().starts_with("GET ")) continue;
    EXPECT_EQ(r.error().Message(), "Get \"" + s.Url("/stall") +
                                       "\": less than 1024 bytes received in " +
                                       std::to_string(stall.count()) + "ms");
    // Even in the longest run this allows 13.2 s, still well under the server's 30 s pause.
    EXPECT_LT(Clock::now() - start, stall + 10s);  // not the server's 30 s
    EXPECT_EQ(s.Log().size() - before, 1u);
    return;
  }
  FAIL() << "the server never answered within the stall limit";
}

TEST_F(RegistryTest, TheSettingsTableAndAServerThatNeverSpeaksTls) {
  const http::ClientOptions table = RegistryClientOptions();
  EXPECT_EQ(table.ConnectTimeout, 15s);
  EXPECT_EQ(table.TlsTimeout, 15s);
  EXPECT_EQ(table.HeaderTimeout, 30s);
  EXPECT_EQ(table.IdleTimeout, 90s);
  EXPECT_EQ(table.KeepAlive, 30s);
  EXPECT_TRUE(table.Http2);
  // Each attempt ends at the handshake limit (shortened here), not at the header limit.
  http::testserver::SilentServer silent;
  http::ClientOptions o = table;
  o.TlsTimeout = 200ms;
  auto reg = Make(o);
  // Three failed attempts include two waits; a 1 ms step keeps them from adding to the test's
  // time.
  reg->RetryStep = 1ms;
  const std::string url = silent.Url("/v1/providers/acme/w/versions");
  auto r = reg->Get({}, url);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            "GET " + url + " failed after 3 attempts: Get \"" + url + "\": TLS handshake timeout");
  // A count of three shows that each attempt opened a connection of its own.
  EXPECT_EQ(silent.Accepted(), 3);
}

TEST_F(RegistryTest, NewRequestHeaders) {
  auto reg = Make();
  std::vector<std::string> asked;
  // Records each host it is asked about, so the test can also prove for which URLs no token was
  // requested. The empty string stands for a host without a token and must yield no Authorization
  // header.
  reg->TokenFunc = [&](std::string_view host) {
    asked.emplace_back(host);
    return host == "nokey.example" ? std::string() : "tok";
  };
  struct Case {
    std::string url;
    std::vector<std::string> headers;
  };
  // The second row shows that the scheme is matched whatever its case and that user info is left
  // out of the host while the port stays. Plain http and relative URLs get no token.
  const std::vector<Case> cases = {
      {"https://reg.example/x", {"User-Agent: orvane-policy-cli", "Authorization: Bearer tok"}},
      {"HTTPS://user@reg.example:8443/x?q#f",
       {"User-Agent: orvane-policy-cli", "Authorization: Bearer tok"}},
      {"http://reg.example/x", {"User-Agent: orvane-policy-cli"}},
      {"https://nokey.example/x", {"User-Agent: orvane-policy-cli"}},
      {"relative/x", {"User-Agent: orvane-policy-cli"}},
  };
  for (const Case& c : cases) {
    auto req = reg->NewRequest({}, c.url);
    ASSERT_TRUE(req.ok()) << c.url;
    std::vector<std::string> got;
    for (const http::Header& h : req.value().Headers) got.push_back(h.Name + ": " + h.Value);
    EXPECT_EQ(got, c.headers) << c.url;
    // Of the two headers only User-Agent may be marked CrossOrigin; the bearer token must not be.
    for (const http::Header& h : req.value().Headers)
      EXPECT_EQ(h.CrossOrigin, h.Name == "User-Agent");
  }
  // Five URLs but three questions: the http and the relative URL never reach TokenFunc.
  EXPECT_EQ(asked, (std::vector<std::string>{"reg.example", "reg.example:8443", "nokey.example"}));
  auto bad = reg->NewRequest({}, "https://reg.example/a\nb");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(),
            "invalid URL \"https://reg.example/a\\nb\": it contains a control character");
}

}  // namespace
}  // namespace ovpolicy::internal::registry
