/*
 * Drives the HTTP client against local test servers and checks both what it returns and what
 * reaches the wire. Before a test runs, the ClientTest fixture neutralises the proxy and
 * certificate variables, registers a set of routes and starts its server; the test then sends
 * requests and inspects the Response or RequestError. The routes and the test body share `seen_`
 * and `targets_` under `mu_`, because handlers run on the server's threads. Tests needing a second
 * origin, TLS, a proxy or the raw request head start a further server of their own.
 */
#include "http/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "http/testserver/fixture_ca.h"
#include "http/testserver/raw_server.h"
#include "http/testserver/scoped_env.h"
#include "http/testserver/server.h"
#include "sync/mutex.h"
#include "testsupport/temp_dir.h"

namespace ovpolicy::http {
namespace {

using testserver::Server;
using namespace std::chrono_literals;

using testserver::ScopedEnv;

class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GlobalInit(); }

  void SetUp() override {
    // With no value given for these names, a proxy or certificate setting on the developer's
    // machine cannot change a result. Tests that need one of them set it again in a narrower
    // scope.
    for (const char* name :
         {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy",
          "ALL_PROXY", "all_proxy", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      env_.emplace_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    server_ = Server::Http();
    auto& r = server_->Routes();
    r.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    r.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nothing here", "text/plain");
    });
    // Records the headers of each request that gets here, so a test can tell from Seen() both what
    // was sent and whether anything was sent at all.
    r.Get("/headers", [this](const httplib::Request& req, httplib::Response& res) {
      sync::MutexLock lock(mu_);
      seen_.push_back(req.headers);
      res.set_content("seen", "text/plain");
    });
    // The number is how many redirects remain: /hop/3 leads to /hop/2, /hop/1 and /hop/0, and the
    // last one answers 200.
    r.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("end of chain", "text/plain");
      } else {
        res.set_redirect(server_->Url("/hop/" + std::to_string(n - 1)), 302);
      }
    });
    // The number is an index into `targets_`, handed out by Via. at() throws on an index that Via
    // never gave.
    r.Get(R"(/go/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      sync::MutexLock lock(mu_);
      res.set_redirect(targets_.at(std::stoul(req.matches[1])), 307);
    });
    // Holds its answer back for up to 10 s, or until the server stops, so a test that ends early
    // does not have to sit out the full wait.
    r.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      server_->WaitForStop(10s);
      res.set_content("late", "text/plain");
    });
    r.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "text/plain");
    });
    server_->Start();
  }

  // A URL of this server that redirects to `target`.
  std::string Via(const std::string& target) {
    // Adding the target and computing its index happen under one lock, so the index belongs to
    // this target: the first call yields /go/0, the second /go/1.
    sync::MutexLock lock(mu_);
    targets_.push_back(target);
    return server_->Url("/go/" + std::to_string(targets_.size() - 1));
  }

  std::vector<httplib::Headers> Seen() {
    // Returns a copy taken under the lock, so the caller can read it while handlers go on
    // appending.
    sync::MutexLock lock(mu_);
    return seen_;
  }

  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::unique_ptr<Server> server_;
  sync::Mutex mu_;
  std::vector<httplib::Headers> seen_ OV_GUARDED_BY(mu_);
  std::vector<std::string> targets_ OV_GUARDED_BY(mu_);
};

TEST_F(ClientTest, StatusAndBody) {
  auto r = Client().Get({}, {server_->Url("/ok"), {}});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r.value().Status, "200 OK");
  EXPECT_EQ(r.value().StatusCode, 200);
  EXPECT_EQ(r.value().Body, "hello");

  // An HTTP error status is still a success of Get: the response arrived whole, so its status and
  // body are in the value and not in a RequestError.
  auto m = Client().Get({}, {server_->Url("/missing"), {}});
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_EQ(m.value().Status, "404 Not Found");
  EXPECT_EQ(m.value().StatusCode, 404);
  EXPECT_EQ(m.value().Body, "nothing here");
}

TEST_F(ClientTest, SendsHeadersAndEmptyValues) {
  // The raw server keeps the request head as it was sent, which allows checks on exact bytes that
  // a parsing server would hide.
  testserver::RawServer raw;
  auto r = Client().Get({}, {raw.Url("/h"), {{"X-Api-Key", "k1"}, {"X-Empty", ""}}});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r.value().Body, "ok");
  const std::string& head = raw.Request();
  EXPECT_TRUE(head.starts_with("GET /h HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("\r\nX-Api-Key: k1\r\n"), std::string::npos) << head;
  // libcurl reads a header given as "X-Empty:" as an order to leave it out, so an empty value
  // needs the special form "X-Empty;". On the wire the line then ends right after the colon.
  EXPECT_NE(head.find("\r\nX-Empty:\r\n"), std::string::npos) << head;
}

TEST_F(ClientTest, RefusesBadHeadersAndUrlsWithoutSending) {
  struct Case {
    Request req;
    std::string want;
  };
  // The CR LF in a value would otherwise start a header line of its own, "X-Injected: 1". The NUL
  // case passes the length 3 because a plain literal would end at the NUL and arrive as the valid
  // value "v".
  std::vector<Case> cases = {
      {{server_->Url("/headers"), {{"Bad Name", "v"}}},
       "header name \"Bad Name\" is not a valid HTTP token"},
      {{server_->Url("/headers"), {{"", "v"}}}, "header name \"\" is not a valid HTTP token"},
      {{server_->Url("/headers"), {{"X-A", "v\r\nX-Injected: 1"}}},
       "value of header \"X-A\" contains a CR, LF or NUL character"},
      {{server_->Url("/headers"), {{"X-A", std::string("v\0w", 3)}}},
       "value of header \"X-A\" contains a CR, LF or NUL character"},
      {{server_->Url("/headers\r\nX: y"), {}},
       "invalid URL: it contains a NUL, CR or LF character"},
  };
  for (const Case& c : cases) {
    auto r = Client().Get({}, c.req);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Detail, c.want);
    // The refusal is the client's own check, made before libcurl gets to run the transfer.
    EXPECT_FALSE(r.error().FromLibrary);
  }
  // The cases aim at the recording route, so an empty list shows that nothing was sent there.
  EXPECT_TRUE(Seen().empty());
}

TEST_F(ClientTest, FollowsRedirectChainsUpToTheLimit) {
  auto r = Client().Get({}, {server_->Url("/hop/3"), {}});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r.value().Body, "end of chain");
  // Url reports the address that finally answered, not the one asked for.
  EXPECT_EQ(r.value().Url, server_->Url("/hop/0"));

  // The limit is inclusive: /hop/10 takes exactly 10 redirects to reach /hop/0 and passes, while
  // /hop/11 would need an eleventh.
  EXPECT_TRUE(Client().Get({}, {server_->Url("/hop/10"), {}}).ok());
  auto over = Client().Get({}, {server_->Url("/hop/11"), {}});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Detail, "stopped after 10 redirects");
}

TEST_F(ClientTest, DropsHeadersWhenARedirectLeavesTheOrigin) {
  auto other = Server::Http();
  std::vector<httplib::Headers> otherSeen;
  other->Routes().Get("/headers", [&](const httplib::Request& req, httplib::Response& res) {
    otherSeen.push_back(req.headers);
    res.set_content("other", "text/plain");
  });
  other->Start();
  std::vector<Header> key = {{"X-Api-Key", "secret"}};

  auto same = Client().Get({}, {Via(server_->Url("/headers")), key});
  ASSERT_TRUE(same.ok()) << same.error().Message();
  ASSERT_EQ(Seen().size(), 1u);
  EXPECT_EQ(Seen()[0].count("X-Api-Key"), 1u) << "same origin keeps the headers";

  auto cross = Client().Get({}, {Via(other->Url("/headers")), key});
  ASSERT_TRUE(cross.ok()) << cross.error().Message();
  EXPECT_EQ(cross.value().Body, "other");
  ASSERT_EQ(otherSeen.size(), 1u);
  EXPECT_EQ(otherSeen[0].count("X-Api-Key"), 0u) << "another port gets no policy headers";

  // Once dropped, the headers stay dropped even when the chain comes back.
  other->Routes().Get("/back", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server_->Url("/headers"), 302);
  });
  // The chain is this server's /go/2, the other server's /back, then this server's /headers. The
  // last hop is on the starting origin again, yet the key must be missing.
  auto round = Client().Get({}, {Via(other->Url("/back")), key});
  ASSERT_TRUE(round.ok()) << round.error().Message();
  // Two entries, from the same-origin request and this one; the cross-origin request ended at the
  // other server.
  ASSERT_EQ(Seen().size(), 2u);
  EXPECT_EQ(Seen()[1].count("X-Api-Key"), 0u);
}

TEST_F(ClientTest, OnlyHttpAndHttpsOnEveryHop) {
  const testsupport::TempDir dir("ovpolicy-http-");
  const std::string path = dir / "secret.txt";
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before it is requested.
  std::ofstream(path) << "top secret file";
  auto direct = Client().Get({}, {"file://" + path, {}});
  ASSERT_FALSE(direct.ok());
  EXPECT_TRUE(direct.error().FromLibrary);
  EXPECT_EQ(direct.error().Message().find("top secret"), std::string::npos);

  auto via = Client().Get({}, {Via("file://" + path), {}});
  ASSERT_FALSE(via.ok()) << via.value().Body;
  // The error names the hop that was refused, not the http URL the chain began with.
  EXPECT_EQ(via.error().Url, "file://" + path);
  EXPECT_EQ(via.error().Message().find("top secret"), std::string::npos);
}

TEST_F(ClientTest, BoundsTheBody) {
  ClientOptions o;
  o.MaxBodyBytes = 1000;
  // The limit itself is allowed: 1000 bytes pass and 1001 fail.
  auto fits = Client(o).Get({}, {server_->Url("/bytes/1000"), {}});
  ASSERT_TRUE(fits.ok()) << fits.error().Message();
  EXPECT_EQ(fits.value().Body.size(), 1000u);
  auto over = Client(o).Get({}, {server_->Url("/bytes/1001"), {}});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Detail, "response body exceeds 1000 bytes");

  // Without options the limit is 10 * 1024 * 1024 = 10485760 bytes, so this asks for one byte
  // more.
  auto big = Client().Get({}, {server_->Url("/bytes/10485761"), {}});
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().Detail, "response body exceeds 10485760 bytes");
}

TEST_F(ClientTest, TimeLimitCoversTheRequest) {
  ClientOptions o;
  o.Timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto r = Client(o).Get({}, {server_->Url("/stall"), {}});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  // libcurl enforces the overall limit here, so the failure counts as the library's and carries
  // its wording.
  EXPECT_TRUE(r.error().FromLibrary);
  EXPECT_NE(r.error().Detail.find("timed out"), std::string::npos) << r.error().Detail;
  // The library keeps its own clock at millisecond steps, so its 300 ms can end a little
  // before ours.
  EXPECT_GE(took, 290ms);
  // Well under the 10 s that /stall may hold its answer, so the limit must have ended the request.
  EXPECT_LT(took, 5s);
}

TEST_F(ClientTest, CancelledContextEndsAStall) {
  std::stop_source stop;
  trace::Context ctx = trace::Context().WithStopToken(stop.get_token());
  // Optional because the thread fills it in later. The join below orders that write before the
  // reads, so no lock is needed.
  std::optional<errors::Result<Response, RequestError>> result;
  std::chrono::steady_clock::time_point ended;
  std::thread t([&] {
    result.emplace(Client().Get(ctx, {server_->Url("/stall"), {}}));
    ended = std::chrono::steady_clock::now();
  });
  // Leaves the request time to reach the stalled handler, so the stop hits a transfer that is
  // already waiting.
  std::this_thread::sleep_for(200ms);
  auto stopped = std::chrono::steady_clock::now();
  stop.request_stop();
  t.join();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error().Detail, "request cancelled");
  EXPECT_LT(ended - stopped, 5s);  // at once, not when the stall ends after 10 s

  // A context whose deadline passed ends it the same way.
  auto past = Client().Get(trace::Context().WithDeadline(std::chrono::steady_clock::now() + 50ms),
                           {server_->Url("/stall"), {}});
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().Detail, "context deadline exceeded");
}

TEST_F(ClientTest, HttpsVerifiesAgainstTheTrustStore) {
  auto tls = Server::Https();
  tls->Routes().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  tls->Start();
  // SetUp left SSL_CERT_FILE without a value, so the fixture CA is unknown to this request.
  auto untrusted = Client().Get({}, {tls->Url("/ok"), {}});
  ASSERT_FALSE(untrusted.ok()) << "the fixture CA is in no system store";
  EXPECT_TRUE(untrusted.error().FromLibrary);

  // Set after a request has already failed, so the new trust file must take effect within the
  // running process.
  ScopedEnv ca("SSL_CERT_FILE", testserver::FixtureCa::Get().CaFile);
  auto trusted = Client().Get({}, {tls->Url("/ok"), {}});
  ASSERT_TRUE(trusted.ok()) << trusted.error().Message();
  EXPECT_EQ(trusted.value().Body, "secure");

  // The certificate names localhost too.
  auto byName = Client().Get({}, {"https://localhost:" + std::to_string(tls->Port()) + "/ok", {}});
  EXPECT_TRUE(byName.ok()) << byName.error().Message();
}

TEST_F(ClientTest, ProxiesFromTheEnvironment) {
  auto proxy = Server::Http();
  std::vector<std::string> targets;
  std::mutex mu;
  // A proxied http request carries the absolute URL in its request line, so the route matches
  // everything and keeps the raw target.
  proxy->Routes().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    targets.push_back(req.target);
    res.set_content("from proxy", "text/plain");
  });
  proxy->Start();
  std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy->Port());

  // Both spellings must work, though libcurl by itself reads only the lower-case http_proxy. The
  // host is under .invalid, which is reserved and does not resolve, so an answer can only come
  // through the proxy.
  for (const char* name : {"HTTP_PROXY", "http_proxy"}) {
    ScopedEnv p(name, proxyUrl);
    auto r = Client().Get({}, {"http://upstream.invalid/thing", {}});
    ASSERT_TRUE(r.ok()) << name << ": " << r.error().Message();
    EXPECT_EQ(r.value().Body, "from proxy");
  }
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0], "http://upstream.invalid/thing");

  {
    // HTTPS_PROXY serves https URLs only, and ALL_PROXY is never used.
    ScopedEnv p("HTTPS_PROXY", proxyUrl);
    ScopedEnv all("ALL_PROXY", proxyUrl);
    auto r = Client().Get({}, {server_->Url("/ok"), {}});
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r.value().Body, "hello");
  }
  {
    ScopedEnv p("HTTP_PROXY", proxyUrl);
    ScopedEnv no("no_proxy", "127.0.0.1");
    auto r = Client().Get({}, {server_->Url("/ok"), {}});
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r.value().Body, "hello") << "NO_PROXY bypasses the proxy";
  }
  // Still the two requests from the loop: neither block above reached the proxy.
  EXPECT_EQ(targets.size(), 2u);
}

TEST_F(ClientTest, ManyThreadsShareOneClient) {
  Client c;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < 5; ++j) {
        // Even j follows two redirects and odd j fetches a body whose size differs by thread, such
        // as 31 bytes for i = 3, j = 1.
        auto r = c.Get(
            {}, {server_->Url(j % 2 == 0 ? "/hop/2" : "/bytes/" + std::to_string(i * 10 + j)), {}});
        if (r.ok() && r.value().StatusCode == 200) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads times 5 requests.
  EXPECT_EQ(good.load(), 40);
}

}  // namespace
}  // namespace ovpolicy::http
