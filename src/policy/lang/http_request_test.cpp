/*
 * Runs the function from HttpRequestFunction against local servers and checks its results, the
 * request bytes it sends, its errors and its trace spans. The fixture starts a new server for each
 * test, and its handlers count the requests that arrive in requests_. Tests reach the function
 * through Call and then read that counter to tell a refused call from one that was sent. Header
 * spelling is checked on a RawServer instead, which keeps the request as text.
 */
#include "policy/lang/http_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "http/testserver/raw_server.h"
#include "http/testserver/server.h"
#include "policy/lang/sensitive.h"
#include "trace/recording_tracer.h"
#include "value/value.h"

namespace ovpolicy::policy::lang {
namespace {

using http::testserver::RawServer;
using http::testserver::Server;
using value::TypedValue;
using value::ValueType;

TypedValue Str(std::string_view s) { return value::StringVal(s); }

// The value() call takes for granted that MapVal accepts the pairs, so a test should pass values
// of one type; a null or unknown string still counts as a string.
TypedValue Headers(std::vector<std::pair<std::string, TypedValue>> pairs) {
  return value::MapVal(std::move(pairs)).value();
}

// A null map rather than an empty one, so each test that uses it also shows that null headers are
// accepted.
TypedValue NoHeaders() { return value::NullVal(ValueType::Map(ValueType::String())); }

class HttpRequestTest : public ::testing::Test {
 protected:
  // Runs once, ahead of the first test and before any thread is started here, because unsetenv
  // changes the environment of the whole process. With the proxy variables gone, a proxy
  // configured on the machine can't come between the client and the local server.
  static void SetUpTestSuite() {
    http::GlobalInit();
    for (const char* name : {"HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) unsetenv(name);
  }

  // The routes are registered before Start, so no request can meet a half-filled table. GoogleTest
  // builds a new fixture object for each test, so requests_ begins at zero every time.
  void SetUp() override {
    server_ = Server::Http();
    server_->Routes().Get("/ok", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content("hello", "text/plain");
    });
    server_->Routes().Get("/missing", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.status = 404;
      res.set_content("gone", "text/plain");
    });
    server_->Start();
  }

  // Builds a new function for each call, bound to ctx, and hands back the error instead of
  // asserting, so that tests can inspect failures too.
  value::Expected<TypedValue, value::CallError> Call(TypedValue url, TypedValue headers,
                                                     const trace::Context& ctx = {}) {
    auto f = HttpRequestFunction(ctx);
    std::vector<TypedValue> args = {std::move(url), std::move(headers)};
    return f->Call(args);
  }

  std::unique_ptr<Server> server_;
  // Atomic because the handlers add to it while serving requests, outside the test's own thread.
  std::atomic<int> requests_{0};
};

TEST_F(HttpRequestTest, ResultObjectForEveryStatus) {
  auto ok = Call(Str(server_->Url("/ok")), NoHeaders());
  ASSERT_TRUE(ok) << ok.error().Text();
  TypedValue want = value::ObjectVal({{"status", Str("200 OK")},
                                      {"statusCode", value::NumberIntVal(200)},
                                      {"body", Str("hello")}})
                        .value();
  // Comparing the whole object also catches an extra or missing attribute, which reading the three
  // attributes one by one would not.
  EXPECT_TRUE(ok->RawEquals(want)) << ok->DebugString();

  // A 404 has to arrive as an ordinary result with its body, not as a call error.
  auto missing = Call(Str(server_->Url("/missing")), NoHeaders());
  ASSERT_TRUE(missing) << missing.error().Text();
  EXPECT_EQ(missing->GetAttr("status").AsString(), "404 Not Found");
  EXPECT_TRUE(missing->GetAttr("statusCode").RawEquals(value::NumberIntVal(404)));
  EXPECT_EQ(missing->GetAttr("body").AsString(), "gone");
}

TEST_F(HttpRequestTest, HeaderNamesAreCanonical) {
  RawServer raw;
  auto r = Call(Str(raw.Url("/h")), Headers({{"content-type", Str("application/json")},
                                             {"x-a", Str("lower")},
                                             {"X-A", Str("upper")},
                                             {"x-empty", Str("")}}));
  ASSERT_TRUE(r) << r.error().Text();
  const std::string& head = raw.Request();
  EXPECT_NE(head.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << head;
  // The search is case-sensitive, so this proves that the lower-case spelling was replaced and not
  // sent next to the canonical one.
  EXPECT_EQ(head.find("content-type"), std::string::npos) << head;
  // "X-A" < "x-a" in byte order, so the value of "x-a" is sent, and only once.
  EXPECT_NE(head.find("\r\nX-A: lower\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("upper"), std::string::npos) << head;
  // An empty value still sends its header, with nothing between the colon and the line end.
  EXPECT_NE(head.find("\r\nX-Empty:\r\n"), std::string::npos) << head;
}

TEST_F(HttpRequestTest, RefusedHeadersSendNothing) {
  struct Case {
    TypedValue headers;
    std::string want;
  };
  std::vector<Case> cases = {
      {Headers({{"bad name", Str("v")}}), "header name \"bad name\" is not a valid HTTP token"},
      {Headers({{"X-A", Str("v\r\nX-B: w")}}),
       "value of header \"X-A\" contains a CR, LF or NUL character"},
      {Headers({{"X-A", value::NullVal(ValueType::String())}}), "header \"X-A\" has a null value"},
  };
  for (const Case& c : cases) {
    auto r = Call(Str(server_->Url("/ok")), c.headers);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    // Arguments count from zero, so index 1 is the headers map.
    EXPECT_EQ(r.error().ArgIndex(), std::optional<std::size_t>(1));
  }
  // The mark sits on the whole map, not on the name, yet the name is still hidden in the error
  // text.
  auto sensitive =
      Call(Str(server_->Url("/ok")), Headers({{"bad name", Str("v")}}).Mark(Sensitive()));
  ASSERT_FALSE(sensitive);
  EXPECT_EQ(sensitive.error().Text(),
            "header name \"(sensitive value)\" is not a valid HTTP token");
  auto badUrl = Call(Str(server_->Url("/ok\r\nX: y")), NoHeaders());
  ASSERT_FALSE(badUrl);
  EXPECT_EQ(badUrl.error().Text(), "invalid URL: it contains a NUL, CR or LF character");
  // Each call above aimed at the counted /ok route, so zero means that every refusal came before a
  // request reached the server.
  EXPECT_EQ(requests_.load(), 0);
}

// One unknown header value, or an unknown URL, makes the whole result unknown. This is a success
// and not an error, and its type is dynamic.
TEST_F(HttpRequestTest, UnknownArgumentsSendNothing) {
  auto unknownValue =
      Call(Str(server_->Url("/ok")), Headers({{"X-A", value::UnknownVal(ValueType::String())}}));
  ASSERT_TRUE(unknownValue) << unknownValue.error().Text();
  EXPECT_FALSE(unknownValue->IsKnown());
  EXPECT_TRUE(unknownValue->Type().IsDynamic());
  auto unknownUrl = Call(value::UnknownVal(ValueType::String()), NoHeaders());
  ASSERT_TRUE(unknownUrl);
  EXPECT_FALSE(unknownUrl->IsKnown());
  EXPECT_EQ(requests_.load(), 0);
}

TEST_F(HttpRequestTest, FailuresAndSensitiveTexts) {
  auto file = Call(Str("file:///etc/hostname"), NoHeaders());
  ASSERT_FALSE(file);
  // A failure of the request itself is not blamed on either argument, unlike the refused headers,
  // which carry an index.
  EXPECT_FALSE(file.error().ArgIndex().has_value());
  EXPECT_TRUE(file.error().Text().starts_with("Get \"file:///etc/hostname\": "))
      << file.error().Text();

  auto marked = Call(Str("file:///etc/hostname").Mark(Sensitive()), NoHeaders());
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error().Text(), "Get \"(sensitive value)\": failed on a sensitive argument");

  // A sensitive header keeps the URL visible but hides the client's text.
  auto headerMarked =
      Call(Str("file:///etc/hostname"), Headers({{"X-Key", Str("secret").Mark(Sensitive())}}));
  ASSERT_FALSE(headerMarked);
  EXPECT_EQ(headerMarked.error().Text(),
            "Get \"file:///etc/hostname\": failed on a sensitive argument");

  // On success the mark of the URL passes to the result object.
  auto ok = Call(Str(server_->Url("/ok")).Mark(Sensitive()), NoHeaders());
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_TRUE(ok->HasMark(Sensitive()));
}

TEST_F(HttpRequestTest, SpansUnderTheBoundContext) {
  trace::RecordingTracer tracer;
  trace::Context ctx = trace::Context().WithTracer(&tracer);
  ASSERT_TRUE(Call(Str(server_->Url("/ok")), NoHeaders(), ctx));
  // The two failures differ in where they arise: the first comes back with the "Get" prefix of a
  // failed request, the second from the URL check. Both must still leave an ended span.
  ASSERT_FALSE(Call(Str("gopher://127.0.0.1/"), NoHeaders(), ctx));
  ASSERT_FALSE(Call(Str("http://a\nb/"), NoHeaders(), ctx));
  auto spans = tracer.Named("policy.callback.http_request");
  // Asserted, not just expected, because the indexing below would run past the end of a shorter
  // list.
  ASSERT_EQ(spans.size(), 3u);
  for (const auto& s : spans) {
    EXPECT_TRUE(s.Ended);
    const trace::AttributeValue* m = s.Find("http.request.method");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::get<std::string>(*m), "GET");
  }
  EXPECT_FALSE(spans[0].Error.has_value());
  ASSERT_TRUE(spans[1].Error.has_value());
  EXPECT_TRUE(spans[1].Error->starts_with("Get \"gopher://127.0.0.1/\": ")) << *spans[1].Error;
  EXPECT_EQ(spans[2].Error, "invalid URL: it contains a NUL, CR or LF character");
}

// One function object is shared by all the threads, so this would expose state kept between calls.
// 8 threads with 5 calls each give the 40 expected below.
TEST_F(HttpRequestTest, EightThreads) {
  auto f = HttpRequestFunction({});
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        std::vector<TypedValue> args = {Str(server_->Url("/ok")),
                                        Headers({{"x-n", Str(std::to_string(j))}})};
        auto r = f->Call(args);
        // Threads only count their successes; the single check follows after the joins, when both
        // counters are final.
        if (r && r->GetAttr("body").AsString() == "hello") ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 40);
  EXPECT_EQ(requests_.load(), 40);
}

}  // namespace
}  // namespace ovpolicy::policy::lang
