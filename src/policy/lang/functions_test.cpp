/*
 * Tests the function tables and the rows in them: which rows two tables share, the exact set of
 * names, conversion messages, host callbacks with their trace spans, the thread-bound lookup of
 * the shared table, deep nesting on a small stack, and use from several threads. Rows are called
 * directly, through a table or through their maker, without parsing an expression. A recording
 * tracer and callbacks that note their arguments show what reached the host.
 */
#include "policy/lang/functions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "http/client.h"
#include "http/testserver/server.h"
#include "policy/lang/host_scope.h"
#include "policy/lang/own_functions.h"
#include "policy/lang/sensitive.h"
#include "trace/recording_tracer.h"
#include "trace/span.h"
#include "value/stack_testing.h"
#include "value/value.h"

namespace ovpolicy::policy::lang {
namespace {

using value::TypedValue;
using value::ValueType;

// `at` throws for an absent name, so a mistyped row name stops the test instead of handing on a
// null function.
value::Expected<TypedValue, value::CallError> Call(const vyr::EvalContext::FunctionMap& m,
                                                   const std::string& name,
                                                   std::vector<TypedValue> args) {
  return m.at(name)->Call(args);
}

// Pointer identity tells the two kinds of row apart. Both tables stay alive during the comparison,
// so two separate functions cannot happen to have the same address.
TEST(GetFunctionsTest, SharesTheCommonRowsAndMakesTheBoundOnesPerTable) {
  auto a = GetFunctions(trace::Context(), {});
  auto b = GetFunctions(trace::Context(), {});
  const char* perTable[] = {"core::tolist", "core::toset", "core::getresources",
                            "core::getdatasource", "core::gethttprequest"};
  for (const char* name : perTable) {
    ASSERT_TRUE(a.count(name)) << name;
    EXPECT_NE(a.at(name).get(), b.at(name).get()) << name;
  }
  const char* shared[] = {"core::one",
                          "core::alltrue",
                          "core::anytrue",
                          "core::type",
                          "core::timestamp",
                          "core::timecmp",
                          "core::valuetostring",
                          "core::nonsensitive",
                          "core::sensitive",
                          "core::issensitive",
                          "core::startswith",
                          "core::endswith",
                          "core::contains_substring",
                          "core::regex_match",
                          "core::semvercmp",
                          "core::semverconstraint",
                          "core::try",
                          "core::can"};
  for (const char* name : shared) {
    ASSERT_TRUE(a.count(name)) << name;
    EXPECT_EQ(a.at(name).get(), b.at(name).get()) << name;
  }
  // With a start position of 0, `rfind` can match only at the beginning, so a result of 0 means
  // that the name starts with the prefix.
  for (const auto& [name, fn] : a) EXPECT_EQ(name.rfind("core::", 0), 0u) << name;
}

TEST(GetFunctionsTest, HoldsExactlyTheTableOfSeventySevenNames) {
  const std::vector<std::string> want = {
      // Own rows.
      "one", "alltrue", "anytrue", "type", "timestamp", "timecmp", "valuetostring", "nonsensitive",
      "sensitive", "issensitive", "startswith", "endswith", "contains_substring", "regex_match",
      "semvercmp", "semverconstraint", "tolist", "toset",
      // Host callbacks and the HTTP request.
      "getresources", "getdatasource", "gethttprequest",
      // The language core.
      "try", "can",
      // The YAML codec.
      "yamldecode", "yamlencode",
      // The standard library.
      "abs", "ceil", "chomp", "chunklist", "coalescelist", "compact", "concat", "contains",
      "csvdecode", "distinct", "element", "flatten", "floor", "format", "formatdate", "formatlist",
      "indent", "join", "jsondecode", "jsonencode", "keys", "length", "log", "lower", "max",
      "merge", "min", "parseint", "pow", "range", "regex", "regexall", "reverse", "setintersection",
      "setproduct", "setsubtract", "setunion", "signum", "slice", "sort", "split", "strrev",
      "substr", "timeadd", "title", "trim", "trimprefix", "trimspace", "trimsuffix", "upper",
      "values", "zipmap"};
  // Guards the list itself: adding or dropping a name fails here, before the comparison with the
  // table, until the count is changed too.
  ASSERT_EQ(want.size(), 77u);
  std::vector<std::string> expected;
  for (const std::string& name : want) expected.push_back("core::" + name);
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> got;
  // `got` is left in the table's own order while `expected` was sorted, so the comparison also
  // relies on the map yielding its names in ascending order.
  for (const auto& [name, fn] : GetFunctions(trace::Context(), {})) {
    EXPECT_NE(fn, nullptr) << name;
    got.push_back(name);
  }
  EXPECT_EQ(got, expected);
}

// Covers two stages of failure: a mismatch that the types alone reveal, whose message says what
// differs, and one that only the value reveals, whose message just names the two types.
TEST(ConversionTest, MismatchMessagesOfTupleAndObjectTargets) {
  auto toTuple = MakeConversion(ValueType::Tuple({ValueType::String()}));
  // Two elements meet a target of one, so the message gives the required length and says nothing
  // of the element types.
  TypedValue pair = value::TupleVal({value::StringVal("a"), value::NumberIntVal(1)}).value();
  auto r = toTuple->Call(std::vector<TypedValue>{pair});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().ArgIndex(), 0u);
  EXPECT_EQ(r.error().Text(),
            "incompatible tuple type for conversion: a tuple of length 1 is required");

  auto toObject = MakeConversion(ValueType::Object({{"a", ValueType::Number()}}));
  // Attribute `a` is present but holds an empty tuple where a number is wanted, which is why the
  // message can name the attribute.
  TypedValue obj = value::ObjectVal({{"a", value::EmptyTupleVal()}}).value();
  r = toObject->Call(std::vector<TypedValue>{obj});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "incompatible object type for conversion: attribute \"a\": number required");
  // Missing attributes convert for the types and fail for the value.
  r = toObject->Call(std::vector<TypedValue>{value::EmptyObjectVal()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "cannot convert object to object");

  // A conversion that exists for the types but fails for the value.
  auto toNumbers = MakeConversion(ValueType::List(ValueType::Number()));
  // A string may convert to a number, but the text `x` is not one. The message names the whole
  // tuple and the target list, not the element that failed.
  r = toNumbers->Call(std::vector<TypedValue>{value::TupleVal({value::StringVal("x")}).value()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().ArgIndex(), 0u);
  EXPECT_EQ(r.error().Text(), "cannot convert tuple to list of number");
}

// Follows calls through per-table host rows and checks both ends: what the callback received and
// what the tracer recorded.
TEST(HostRowsTest, SpansAttributesAndHostErrors) {
  trace::RecordingTracer tracer;
  trace::Context root = trace::Context().WithTracer(&tracer);
  // Opened before the table is made, because the row keeps a copy of the context it is given and
  // takes its spans' parent from that copy.
  trace::Span evaluation(root, "evaluation");
  std::vector<TypedValue> received;
  trace::SpanId seenSpan = 0;
  Callbacks cb;
  cb.GetResources = [&](const trace::Context& ctx, std::string_view type,
                        const TypedValue& attrs) -> value::Expected<TypedValue, errors::Error> {
    // Overwritten by each call, so after the two calls that reach the host it holds the span of
    // the second one, `spans[1]`.
    seenSpan = ctx.CurrentSpan();
    received.push_back(attrs);
    if (type == "bad") return errors::Error("host says no");
    return value::StringVal("ok");
  };
  auto fns = GetFunctions(evaluation.GetContext(), cb);
  TypedValue attrs = value::ObjectVal({{"k", value::StringVal("v").Mark(Sensitive())}}).value();

  auto ok = Call(fns, "core::getresources", {value::StringVal("avo_instance"), attrs});
  ASSERT_TRUE(ok);
  // The mark sits on the nested value `k`, yet it comes back on the whole result, while the host
  // is given the attributes without it.
  EXPECT_TRUE(ok->HasMark(Sensitive()));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_FALSE(received[0].ContainsMarked());

  auto bad = Call(fns, "core::getresources", {value::StringVal("bad"), value::EmptyObjectVal()});
  ASSERT_FALSE(bad);
  // A host error concerns the call as a whole, so it carries no argument index.
  EXPECT_FALSE(bad.error().ArgIndex());
  EXPECT_EQ(bad.error().Text(), "host says no");

  // Unknown attrs never reach the host and open no span.
  auto unknown = Call(fns, "core::getresources", {value::StringVal("x"), value::DynamicVal()});
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->IsKnown());
  // Still two: one from the call that succeeded and one from the call that the host refused.
  EXPECT_EQ(received.size(), 2u);

  auto spans = tracer.Named("policy.callback.get_resources");
  ASSERT_EQ(spans.size(), 2u);
  // The span's parent is the evaluation, and the context passed to the host has the new span as
  // its current one, so spans opened by the host would nest below it.
  EXPECT_EQ(spans[0].Parent, evaluation.GetContext().CurrentSpan());
  EXPECT_EQ(seenSpan, spans[1].Id);
  const auto* type = spans[0].Find("policy.callback.resource_type");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(std::get<std::string>(*type), "avo_instance");
  EXPECT_FALSE(spans[0].Error);
  EXPECT_EQ(spans[1].Error, "host says no");
  EXPECT_TRUE(spans[0].Ended && spans[1].Ended);

  // The data-source row has its own span and attribute; without its callback it opens none.
  auto none = Call(fns, "core::getdatasource", {value::StringVal("ami"), value::EmptyObjectVal()});
  ASSERT_FALSE(none);
  EXPECT_TRUE(tracer.Named("policy.callback.get_datasource").empty());
  Callbacks ds;
  // Both callbacks have the same signature, so one callable can serve either slot; it answers `ok`
  // for any type but `bad`.
  ds.GetDataSource = cb.GetResources;
  auto dsFns = GetFunctions(root, ds);
  ASSERT_TRUE(
      Call(dsFns, "core::getdatasource", {value::StringVal("ami"), value::EmptyObjectVal()}));
  auto dsSpans = tracer.Named("policy.callback.get_datasource");
  ASSERT_EQ(dsSpans.size(), 1u);
  // `root` carries the tracer but no open span, hence the parent id of 0.
  EXPECT_EQ(dsSpans[0].Parent, 0u);
  ASSERT_NE(dsSpans[0].Find("policy.callback.datasource_type"), nullptr);
}

// Shows that the shared rows find their evaluation when they are called, not when the table is
// made.
TEST(SharedFunctionsTest, HostRowsServeTheEvaluationBoundToTheThread) {
  const auto& shared = SharedFunctions();
  ASSERT_EQ(shared.get(), SharedFunctions().get());
  const auto fresh = GetFunctions(trace::Context(), {});
  // Equal sizes, together with each fresh name being found, prove that the two tables hold the
  // same names.
  ASSERT_EQ(shared->size(), fresh.size());
  for (const auto& [name, fn] : fresh) EXPECT_TRUE(shared->contains(name)) << name;

  // Without a bound evaluation the host rows fail as without callbacks.
  auto unbound =
      Call(*shared, "core::getresources", {value::StringVal("t"), value::EmptyObjectVal()});
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error().Text(),
            "core::getresources is not available: no GetResources callback was registered");

  trace::RecordingTracer tracer;
  trace::Span evaluation(trace::Context().WithTracer(&tracer), "evaluation");
  auto answering = [](std::string answer) {
    Callbacks cb;
    // Captures `answer` by value, as the parameter is gone by the time the callback runs.
    cb.GetDataSource = [answer](const trace::Context&, std::string_view,
                                const TypedValue&) -> value::Expected<TypedValue, errors::Error> {
      return value::StringVal(answer);
    };
    return cb;
  };
  // `HostScope` keeps only references, so the callbacks are named locals that outlive the scopes;
  // a temporary passed to it would dangle.
  const Callbacks outer = answering("outer");
  const Callbacks inner = answering("inner");
  // Gives the answer or the error text as one string, so each check compares a single value
  // whichever way the call went.
  auto ask = [&] {
    auto got =
        Call(*shared, "core::getdatasource", {value::StringVal("t"), value::EmptyObjectVal()});
    return got ? std::string(got->AsString()) : got.error().Text();
  };
  {
    HostScope bindOuter(evaluation.GetContext(), outer);
    EXPECT_EQ(ask(), "outer");
    {
      HostScope bindInner(trace::Context(), inner);
      EXPECT_EQ(ask(), "inner");
    }
    EXPECT_EQ(ask(), "outer");
    // Another thread has no evaluation bound.
    std::string other;
    std::thread t([&] { other = ask(); });
    // Joining first makes the thread's write to `other` visible to the check below and keeps the
    // captured locals alive while it runs.
    t.join();
    EXPECT_EQ(other,
              "core::getdatasource is not available: no GetDataSource callback was registered");
  }
  EXPECT_EQ(ask(),
            "core::getdatasource is not available: no GetDataSource callback was registered");
  auto spans = tracer.Named("policy.callback.get_datasource");
  // Two spans, from the two calls answered by `outer`: the inner scope's context has no tracer,
  // and the calls without a bound evaluation return before a span is opened.
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].Parent, evaluation.GetContext().CurrentSpan());
}

// valuetostring of the deepest value the library builds, on a thread with the stack a worker
// thread may have (larger under the sanitizers, whose frames are).
TEST(ValueToStringTest, DeepestValueOnASmallStack) {
  auto fns = GetFunctions(trace::Context(), {});
  TypedValue v = value::StringVal("x");
  // The string counts as depth 1 and each round wraps the value in one more tuple, so the loop
  // ends with a value exactly `kMaxValueDepth` levels deep.
  for (int i = 1; i < value::kMaxValueDepth; ++i) v = value::TupleVal({v}).value();
  std::string text;
  bool ok = false;
  // Only the call runs on the limited stack; its outcome leaves through captured variables and is
  // checked back on the ordinary one.
  ASSERT_TRUE(value::testing::RunOnStack(value::testing::kDeepValueStack, [&] {
    auto r = fns.at("core::valuetostring")->Call(std::vector<TypedValue>{v});
    ok = static_cast<bool>(r);
    if (r) text = r->AsString();
  }));
  ASSERT_TRUE(ok);
  // The figures fit a limit of 1024 levels: 1023 tuples around one string. At two spaces per tuple
  // the string is indented by 2 * 1023 = 2046 spaces, and each tuple contributes one opening
  // bracket.
  EXPECT_NE(text.find("\n" + std::string(2 * 1023, ' ') + "\"x\"\n"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '['), 1023);
}

// Tables built, own functions and gethttprequest called from eight threads at once (run under
// TSan in the thread-sanitizer build).
TEST(GetFunctionsTest, EightThreadsBuildTablesAndCallFunctions) {
  http::GlobalInit();
  // Proxy settings inherited from the environment could divert the requests away from the test
  // server. They are cleared before the threads start, because changing the environment while
  // another thread reads it is a data race.
  for (const char* name : {"HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) unsetenv(name);
  auto server = http::testserver::Server::Http();
  // One worker: the server library's own workers race with each other under TSan; the
  // requests still come from eight threads at once. The worker closes each connection after its
  // request, as a connection the client keeps for reuse would hold the only worker.
  server->Routes().new_task_queue = [] { return new httplib::ThreadPool(1); };
  server->Routes().set_keep_alive_max_count(1);
  // Sends `n` back as the body, so each caller can tell that it got the answer to its own request.
  server->Routes().Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_param_value("n"), "text/plain");
  });
  server->Start();
  std::atomic<int> calls{0};
  Callbacks cb;
  cb.GetResources = [&calls](
                        const trace::Context&, std::string_view,
                        const TypedValue& attrs) -> value::Expected<TypedValue, errors::Error> {
    // Relaxed order is enough, as only the total matters and it is read after the joins.
    calls.fetch_add(1, std::memory_order_relaxed);
    return attrs;
  };
  trace::RecordingTracer tracer;
  const trace::Context ctx = trace::Context().WithTracer(&tracer);
  std::vector<std::thread> threads;
  // The threads only count mismatches; the one check of the total is made after all of them have
  // joined.
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // A new table in each round makes several threads copy the shared rows at once and, if
        // nothing has built them yet, compete for their one-time construction.
        auto fns = GetFunctions(ctx, cb);
        // With `i` below 50, each thread has numbers of its own, such as 300 to 349 for thread 3,
        // so an answer that belongs to another call is noticed.
        const std::string s = "item-" + std::to_string(t * 100 + i);
        auto check = [&](const char* name, std::vector<TypedValue> args, const TypedValue& want) {
          auto r = Call(fns, name, std::move(args));
          if (!r || !r->RawEquals(want)) failures.fetch_add(1);
        };
        check("core::regex_match", {value::StringVal(s), value::StringVal("^item-[0-9]+$")},
              value::True());
        check("core::startswith", {value::StringVal(s), value::StringVal("item")}, value::True());
        // 01:00 at an offset of +01:00 is midnight UTC, the same instant as the first argument, so
        // the comparison gives 0 although the texts differ.
        check("core::timecmp",
              {value::StringVal("2024-01-01T00:00:00Z"),
               value::StringVal("2024-01-01T01:00:00+01:00")},
              value::NumberIntVal(0));
        check("core::semvercmp", {value::StringVal("1.0.0"), value::StringVal("1.0.1")},
              value::NumberIntVal(-1));
        check("core::valuetostring", {value::TupleVal({value::StringVal(s)}).value()},
              value::StringVal("[\n  \"" + s + "\"\n]"));
        check("core::issensitive", {value::StringVal(s).Mark(Sensitive())}, value::True());
        check("core::one", {value::TupleVal({value::StringVal(s)}).value()}, value::StringVal(s));
        TypedValue attrs = value::ObjectVal({{"n", value::StringVal(s)}}).value();
        check("core::getresources", {value::StringVal("t"), attrs}, attrs);
        // Rounds 0, 10, 20, 30 and 40 send a request: five per thread and 40 in all, which keeps
        // the queue for the single server worker short.
        if (i % 10 == 0) {
          // The typed null means no headers; the `headers` parameter is declared to allow it.
          auto got = Call(fns, "core::gethttprequest",
                          {value::StringVal(server->Url("/echo?n=" + s)),
                           value::NullVal(ValueType::Map(ValueType::String()))});
          if (!got || !got->GetAttr("body").RawEquals(value::StringVal(s))) failures.fetch_add(1);
        }
        // Two calls with the same argument must give results that do not compare equal, so here
        // equality counts as a failure.
        auto typeA = Call(fns, "core::type", {value::StringVal(s)});
        auto typeB = Call(fns, "core::type", {value::StringVal(s)});
        if (!typeA || !typeB || value::Equals(*typeA, *typeB).True()) failures.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // One host call per round, 8 * 50 = 400, and each of them opens one span.
  EXPECT_EQ(calls.load(), 8 * 50);
  EXPECT_EQ(tracer.Named("policy.callback.get_resources").size(), 8u * 50u);
}

}  // namespace
}  // namespace ovpolicy::policy::lang
