// The client's limits and the settings registry traffic relies on: no scheme guessing, only the
// caller's headers, cross-origin headers, the head and stall limits, and how failures are told
// apart.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "http/client.h"
#include "http/status.h"
#include "http/testserver/fixture_ca.h"
#include "http/testserver/raw_server.h"
#include "http/testserver/scoped_env.h"
#include "http/testserver/scripted.h"
#include "http/testserver/silent_server.h"

namespace ovpolicy::http {
namespace {

using namespace std::chrono_literals;
using testserver::ScopedEnv;
using testserver::ScriptedResponse;
using testserver::ScriptedServer;

class ClientLimitsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GlobalInit(); }
  void SetUp() override {
    env_ = testserver::IsolatedHttpEnvironment(testserver::FixtureCa::Get().CaFile);
  }
  static ClientOptions Registry() {
    ClientOptions o;
    o.Timeout = 0ms;
    o.ConnectTimeout = 30s;
    o.HeaderTimeout = 30s;
    o.StallTimeout = 90s;
    o.KeepAlive = 30s;
    o.Http2 = true;
    o.MaxBodyBytes = std::size_t{32} << 20;
    return o;
  }
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST(StatusTextTest, CodesAndPhrases) {
  EXPECT_EQ(StatusText(200), "200 OK");
  EXPECT_EQ(StatusText(404), "404 Not Found");
  EXPECT_EQ(StatusText(429), "429 Too Many Requests");
  EXPECT_EQ(StatusText(503), "503 Service Unavailable");
  EXPECT_EQ(StatusText(599), "599");
}

TEST_F(ClientLimitsTest, AUrlWithoutSchemeIsNotGuessed) {
  testserver::RawServer raw;
  const std::string bare = raw.Url("/x").substr(std::string("http://").size());
  for (const std::string& url : {bare, std::string("/relative/path"), std::string("://x")}) {
    auto r = Client(Registry()).Get({}, {url, {}});
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error().Detail, "unsupported protocol scheme \"\"") << url;
    EXPECT_FALSE(r.error().DuringBody);
  }
  EXPECT_TRUE(Client(Registry()).Get({}, {raw.Url("/x"), {}}).ok()) << "the server was free";
}

TEST_F(ClientLimitsTest, SendsOnlyTheCallersHeaders) {
  testserver::RawServer raw;
  auto r = Client(Registry()).Get({}, {raw.Url("/h"), {{"User-Agent", "ua", true}}});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const std::string& head = raw.Request();
  EXPECT_EQ(head.find("Accept"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nUser-Agent: ua\r\n"), std::string::npos) << head;
  // Host, the one header, and the head's end: nothing else.
  EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 4) << head;
}

TEST_F(ClientLimitsTest, CrossOriginHeadersSurviveARedirectOthersDoNot) {
  ScriptedServer a(true), b(true);
  b.Add("/target", {{200, "", -1, 0ms, "done"}});
  b.Start();
  a.Add("/start", {{302, b.Url("/target"), -1, 0ms, ""}});
  a.Start();
  auto r =
      Client(Registry())
          .Get({}, {a.Url("/start"), {{"User-Agent", "ua", true}, {"Authorization", "Bearer t"}}});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r.value().Body, "done");
  ASSERT_EQ(a.Log().size(), 1u);
  ASSERT_EQ(b.Log().size(), 1u);
  auto has = [](const testserver::LoggedRequest& req, const std::string& name) {
    for (const auto& [n, v] : req.Headers) {
      if (n == name) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(a.Log()[0], "Authorization"));
  EXPECT_TRUE(has(b.Log()[0], "User-Agent"));
  EXPECT_FALSE(has(b.Log()[0], "Authorization"));
}

TEST_F(ClientLimitsTest, TransportErrorsAndBodyErrorsAreToldApart) {
  ScriptedServer s(true);
  s.Add("/truncated", {{200, "", 4, 0ms, "0123456789"}});
  s.Add("/stalled-body", {{200, "", 3, 30000ms, "0123456789"}});
  s.Add("/stalled-head", {{200, "", -1, 30000ms, "late"}});
  s.Add("/big", {{200, "", -1, 0ms, std::string(2000, 'x')}});
  // Never silent for long, but far below 1024 bytes in any window.
  s.Add("/trickle", {{200, "", -1, 0ms, std::string(900, 't'), false, 20ms}});
  s.Start();
  struct Case {
    std::string path, detail;
    bool duringBody, tooLarge, fromLibrary;
  };
  // The stalled body needs its head to come within the stall limit. When the server took
  // longer than that to answer at all (a loaded machine), the cases run again with a longer
  // limit.
  for (auto stall = 300ms; stall <= 4800ms; stall *= 2) {
    ClientOptions o = Registry();
    o.StallTimeout = stall;
    o.MaxBodyBytes = 1000;
    const std::string stalled =
        "less than 1024 bytes received in " + std::to_string(stall.count()) + "ms";
    const std::vector<Case> cases = {
        {"/truncated", "", true, false, true},
        {"/stalled-body", stalled, true, false, false},
        {"/stalled-head", stalled, false, false, false},
        {"/big", "response body exceeds 1000 bytes", true, true, false},
        {"/trickle", stalled, true, false, false},
    };
    bool headLate = false;
    for (const Case& c : cases) {
      const auto start = std::chrono::steady_clock::now();
      auto r = Client(o).Get({}, {s.Url(c.path), {}});
      const auto took = std::chrono::steady_clock::now() - start;
      ASSERT_FALSE(r.ok()) << c.path;
      if (c.duringBody && !c.fromLibrary && !r.error().DuringBody && r.error().Detail == stalled) {
        headLate = true;
        break;
      }
      if (!c.detail.empty()) {
        EXPECT_EQ(r.error().Detail, c.detail) << c.path;
      }
      EXPECT_EQ(r.error().DuringBody, c.duringBody) << c.path;
      EXPECT_EQ(r.error().StatusCode, c.duringBody ? 200 : 0) << c.path;
      EXPECT_EQ(r.error().BodyTooLarge, c.tooLarge) << c.path;
      EXPECT_EQ(r.error().FromLibrary, c.fromLibrary) << c.path;
      EXPECT_FALSE(r.error().ContextError.has_value()) << c.path;
      EXPECT_LT(took, stall + 10s) << c.path;  // not the server's 30 s
    }
    if (!headLate) return;
  }
  FAIL() << "the server never answered within the stall limit";
}

TEST_F(ClientLimitsTest, HeaderTimeoutAndNoOverallLimit) {
  ScriptedServer s(true);
  s.Add("/slow-head", {{200, "", -1, 5000ms, "late"}});
  s.Add("/slow-ok", {{200, "", -1, 400ms, "fine"}});
  s.Start();
  ClientOptions o = Registry();
  o.HeaderTimeout = 200ms;
  auto r = Client(o).Get({}, {s.Url("/slow-head"), {}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Detail, "timeout awaiting response headers");
  EXPECT_FALSE(r.error().DuringBody);

  o.HeaderTimeout = 20s;  // far above the 400 ms of the head, whatever the machine's load
  auto ok = Client(o).Get({}, {s.Url("/slow-ok"), {}});
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(ok.value().Body, "fine");
}

// A listening socket that accepts nothing, with its queue full: a further TCP connect to it
// gets no answer to its SYN and waits.
class FullListener {
 public:
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(::listen(fd_, 0), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  }
  ~FullListener() {
    ::close(filler_);
    ::close(fd_);
  }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1, filler_ = -1, port_ = 0;
};

TEST_F(ClientLimitsTest, ConnectAndTlsHandshakeHaveLimitsOfTheirOwn) {
  // A server that takes the connection and never speaks TLS: the handshake limit ends it, long
  // before the connect limit and the header limit would.
  testserver::SilentServer silent;
  ClientOptions o = Registry();
  o.ConnectTimeout = 20s;
  o.TlsTimeout = 300ms;
  auto r = Client(o).Get({}, {silent.Url("/"), {}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Detail, "TLS handshake timeout");
  EXPECT_FALSE(r.error().FromLibrary);
  EXPECT_FALSE(r.error().DuringBody);
  EXPECT_EQ(silent.Accepted(), 1);

  // A TCP connect that gets no answer: the connect limit, with the handshake limit long.
  FullListener full;
  o.ConnectTimeout = 300ms;
  o.TlsTimeout = 20s;
  auto c = Client(o).Get({}, {full.Url(), {}});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().Detail, "timeout connecting to the server");
  EXPECT_FALSE(c.error().FromLibrary);
}

TEST_F(ClientLimitsTest, IdleConnectionsAreReusedAcrossClients) {
  ScriptedServer s(true);
  s.Add("/a", {{200, "", -1, 0ms, "a"}});
  s.Add("/b", {{302, "/a", -1, 0ms, ""}});
  s.Start();
  for (const char* path : {"/a", "/b", "/a"}) {
    auto r = Client(Registry()).Get({}, {s.Url(path), {}});
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r.value().Body, "a");
  }
  EXPECT_EQ(s.Log().size(), 4u);
  EXPECT_EQ(s.Accepted(), 1) << "one connection for four requests one after another";
}

TEST_F(ClientLimitsTest, ConcurrentRequestsShareOneHttp2Connection) {
  ScriptedServer s(true, /*http2=*/true);
  s.Add("/slow", {{200, "", -1, 100ms, "slow"}});
  s.Add("/cut", {{200, "", 3, 0ms, "0123456789"}});
  s.Start();
  // All four start before any connection exists; they wait for the first one and share it.
  std::vector<std::thread> threads;
  std::vector<std::string> bodies(4);
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    threads.emplace_back([&, i] {
      auto r = Client(Registry()).Get({}, {s.Url("/slow?n=" + std::to_string(i)), {}});
      bodies[i] = r.ok() ? r.value().Body : r.error().Message();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bodies, std::vector<std::string>(4, "slow"));
  EXPECT_EQ(s.Log().size(), 4u);
  EXPECT_EQ(s.Accepted(), 1);
  // A stream reset mid-body fails its request during the body, and the connection stays usable.
  auto cut = Client(Registry()).Get({}, {s.Url("/cut"), {}});
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(cut.error().DuringBody);
  EXPECT_TRUE(Client(Registry()).Get({}, {s.Url("/slow"), {}}).ok());
  EXPECT_EQ(s.Accepted(), 1);
}

TEST_F(ClientLimitsTest, TheContextsErrorKeepsItsKind) {
  ScriptedServer s(true);
  s.Add("/stall", {{200, "", -1, 30000ms, "late"}});  // the delay ends when the server stops
  s.Start();
  trace::Cancellable c = trace::Context().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    c.Cancel();
  });
  auto r = Client(Registry()).Get(c.Ctx, {s.Url("/stall"), {}});
  canceller.join();
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(r.error().ContextError.has_value());
  EXPECT_TRUE(errors::Is(r.error().ToError(), errors::Kind::Cancelled));
  EXPECT_EQ(r.error().ToError().Message(), r.error().Message());

  auto late = Client(Registry()).Get(trace::Context().WithTimeout(100ms), {s.Url("/stall"), {}});
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(errors::Is(late.error().ToError(), errors::Kind::DeadlineExceeded));
}

TEST_F(ClientLimitsTest, AContextCancelledBeforeTheCallSendsNothing) {
  // An idle connection is at hand and the answer is quick: still no request goes out.
  ScriptedServer s(true);
  s.Add("/a", {{200, "", -1, 0ms, "a"}});
  s.Start();
  ASSERT_TRUE(Client(Registry()).Get({}, {s.Url("/a"), {}}).ok());
  trace::Cancellable c = trace::Context().WithCancel();
  c.Cancel();
  for (int i = 0; i < 50; ++i) {
    auto r = Client(Registry()).Get(c.Ctx, {s.Url("/a"), {}});
    ASSERT_FALSE(r.ok());
    ASSERT_TRUE(errors::Is(r.error().ToError(), errors::Kind::Cancelled)) << r.error().Message();
  }
  EXPECT_EQ(s.Log().size(), 1u);
}

}  // namespace
}  // namespace ovpolicy::http
