/*
 * Runs the real client against a scripted gRPC service in the same process. Served takes a JSON
 * scenario, starts the server, and connects a client whose kill function just counts. Tests call
 * the client and compare results, error texts and, where the scenario asks for it, the log of
 * calls that reached the service. They cover listing, encoding and decoding, deadlines and
 * cancellation, and many threads on one client.
 */
#include "policy/plugins/plugin_client.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "policy-plugin/plugins/service.h"
#include "policy/plugins/plugin_client_grpc.h"
#include "testsupport/temp_dir.h"
#include "value/marks.h"
#include "value/msgpack.h"
#include "value/value.h"

namespace ovpolicy::policy::plugins {
namespace {

namespace pp = policy_plugin::plugins;
using value::ValueType;

// A scenario served in this process, and a client connected to it.
class Served {
 public:
  // Swaps the word CALLLOG, 7 characters long, for this instance's log path; a scenario without it
  // is used as given. A scenario that does not parse fails the test but is replaced by an empty
  // one, so the rest of the constructor has something to serve.
  explicit Served(const std::string& scenarioJson) {
    std::string json = scenarioJson;
    auto at = json.find("CALLLOG");
    if (at != std::string::npos) json.replace(at, 7, log());
    auto sc = pp::ParseScenario(json);
    EXPECT_TRUE(sc.ok()) << (sc.ok() ? "" : sc.error().Message());
    service_ = std::make_unique<pp::ScenarioService>(sc.ok() ? sc.value() : pp::Scenario{});
    grpc::ServerBuilder b;
    b.RegisterService(service_.get());
    server_ = b.BuildAndStart();
    client = NewPluginClient(server_->InProcessChannel(grpc::ChannelArguments()));
    client->Attach(
        "p", [this] { ++kills; }, nullptr);
  }
  // The deadline is now, so calls still open are cancelled instead of waited for.
  ~Served() { server_->Shutdown(std::chrono::system_clock::now()); }
  std::string log() const { return dir_ + "/calls.log"; }
  // A log file that was never created reads as no lines, which is how a test sees that nothing was
  // sent.
  std::vector<std::string> CallLog() const {
    std::ifstream in(log());
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  std::shared_ptr<PluginClient> client;
  std::atomic<int> kills{0};

 private:
  // Order matters: dir_ reads tmp_, and the server is destroyed before the service registered with
  // it.
  testsupport::TempDir tmp_{"plugin_client_test-"};
  const std::string dir_ = tmp_.Path();
  std::unique_ptr<pp::ScenarioService> service_;
  std::unique_ptr<grpc::Server> server_;
};

std::vector<std::string> Lines(const vyr::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) out.push_back(d->Summary + " | " + d->Detail);
  return out;
}

TEST(PluginClientTest, NoFunctions) {
  Served s("{}");
  ListFunctionsResult r = s.client->ListFunctions(trace::Context());
  EXPECT_TRUE(r.Functions.empty());
  EXPECT_TRUE(r.Diags.empty());
  EXPECT_FALSE(s.client->Setup(trace::Context()));
}

// Each bad function breaks one part: a second parameter, a variadic parameter or a return type.
// Each costs one diagnostic and its place in the map, so "good" alone remains.
TEST(PluginClientTest, ListingKeepsGoodFunctionsAndReportsBadOnes) {
  Served s(R"({"functions": {
    "good": {"parameters": [{"name": "a", "type": "string", "description": "first",
                             "allow_null": true, "allow_marked": true}],
             "variadic_parameter": {"name": "rest", "type": ["list", "number"], "allow_unknown": true,
                                    "allow_dynamic": true},
             "return_type": "bool", "description": "a good one"},
    "badparam": {"parameters": [{"name": "a", "type": "string"}, {"name": "b", "type_text": "[\"lst\",\"x\"]"}],
                 "return_type": "bool"},
    "badvar": {"variadic_parameter": {"name": "r", "type_text": ""}, "return_type": "bool"},
    "badret": {"return_type_text": "\"string\"x"}
  }})");
  ListFunctionsResult r = s.client->ListFunctions(trace::Context());
  // Name order puts badret before badvar, though the scenario declares them the other way round.
  std::vector<std::string> want = {
      "Invalid parameter | Invalid parameter at index 1: invalid complex type kind name.",
      "Invalid return type | Invalid return type: extraneous data after type description.",
      "Invalid variadic parameter | Invalid variadic parameter: unexpected end of JSON input.",
  };
  EXPECT_EQ(Lines(r.Diags), want);
  ASSERT_EQ(r.Functions.size(), 1u);
  const Function& f = r.Functions.at("good");
  EXPECT_EQ(f.Description, "a good one");
  ASSERT_EQ(f.Params.size(), 1u);
  EXPECT_EQ(f.Params[0].Name, "a");
  EXPECT_EQ(f.Params[0].Description, "first");
  EXPECT_TRUE(f.Params[0].AllowNull);
  EXPECT_FALSE(f.Params[0].AllowUnknown);
  EXPECT_TRUE(f.Params[0].AllowMarked);
  ASSERT_TRUE(f.VarParam);
  EXPECT_EQ(f.VarParam->Type, ValueType::List(ValueType::Number()));
  EXPECT_TRUE(f.VarParam->AllowUnknown);
  EXPECT_TRUE(f.VarParam->AllowDynamicType);
  auto ret = f.Type({}, value::CallInfo(0));
  ASSERT_TRUE(ret);
  EXPECT_EQ(*ret, ValueType::Bool());
}

TEST(PluginClientTest, ArgumentsAndResults) {
  Served s(R"({"calllog": "CALLLOG", "functions": {
    "echo": {"return_type": "string"},
    "fixed_trailing": {"result": "a1 61 ff ff", "return_type": "string"},
    "fixed_nan": {"result": "cb 7f f8 00 00 00 00 00 00", "return_type": "number"},
    "fixed_truncated": {"result": "a3 61", "return_type": "string"},
    "fixed_oversize": {"result": "c8 04 01 0c", "return_type": "string"},
    "fails": {"status": {"code": 13, "message": "boom"}, "return_type": "string"}
  }})");
  const ValueType S = ValueType::String(), N = ValueType::Number();
  std::vector<ValueType> two = {S, N};
  auto call = [&](std::string_view name, const ValueType& ret, std::span<const ValueType> params,
                  std::optional<ValueType> var, std::vector<value::TypedValue> args) {
    return s.client->ExecuteFunction(trace::Context(), name, ret, params, var, args);
  };
  // Too many arguments and a marked argument are refused before anything is sent.
  auto tooMany = call("echo", S, two, std::nullopt,
                      {value::StringVal("a"), value::NumberIntVal(1), value::NumberIntVal(2)});
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().Message(), "too many arguments");
  auto marked = call("echo", S, two, std::nullopt,
                     {value::StringVal("a").Mark(value::SensitiveMark()), value::NumberIntVal(1)});
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error().Message(), "value has marks, so it cannot be serialized");
  EXPECT_TRUE(s.CallLog().empty());

  // Arguments past the parameters go against the variadic type.
  auto echoed = call("echo", S, two, ValueType::Dynamic(),
                     {value::StringVal("a"), value::NumberIntVal(1), value::StringVal("b"),
                      value::NumberIntVal(200)});
  ASSERT_TRUE(echoed) << echoed.error().Message();
  EXPECT_TRUE(echoed->RawEquals(value::StringVal("a")));
  // One line stands for the one call sent; the two refused calls left none. The first two
  // arguments are encoded as string and number, the last two as dynamic.
  std::vector<std::string> wantLog = {
      "echo a161 01 92c40822737472696e6722a162 92c408226e756d62657222ccc8"};
  EXPECT_EQ(s.CallLog(), wantLog);

  struct Case {
    std::string fn;
    ValueType ret;
    std::string want;  // "=TEXT" for a string result
  } cases[] = {
      {"fixed_trailing", S, "=a"},
      {"fixed_nan", N, "number is required"},
      {"fixed_truncated", S, "unexpected end of msgpack data"},
      {"fixed_oversize", S, "oversize unknown value refinement"},
      {"fails", S, "gRPC status INTERNAL: boom"},
      {"missing", S, "gRPC status NOT_FOUND: no function missing"},
  };
  // No arguments are passed, so encoding cannot fail and the outcome comes from the service's
  // reply. The function "missing" is absent from the scenario, and its NOT_FOUND comes from the
  // service, not from a check in the client.
  for (const Case& c : cases) {
    auto r = call(c.fn, c.ret, {}, std::nullopt, {});
    if (c.want[0] == '=') {
      ASSERT_TRUE(r) << c.fn << ": " << r.error().Message();
      EXPECT_TRUE(r->RawEquals(value::StringVal(c.want.substr(1)))) << c.fn;
    } else {
      ASSERT_FALSE(r) << c.fn;
      EXPECT_EQ(r.error().Message(), c.want) << c.fn;
    }
  }
  s.client->Stop();
  s.client->Stop();
  EXPECT_EQ(s.kills.load(), 1);
}

// The result bytes and the list type are both built by loops of 300 steps, so that the depth is
// what fails and not a type mismatch. The type passed to the call is the one that counts; the
// listed type is dynamic.
TEST(PluginClientTest, ANestedResultFails) {
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "91 ";
  deep += "01";
  Served s(R"({"functions": {"deep": {"result": ")" + deep + R"(", "return_type": "dynamic"}}})");
  ValueType wire = ValueType::Number();
  for (int i = 0; i < 300; ++i) wire = ValueType::List(wire);
  auto r = s.client->ExecuteFunction(trace::Context(), "deep", wire, {}, std::nullopt, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "value is nested too deeply");
}

// Ends one hanging call by deadline and one by cancellation. Messages are compared by prefix,
// since the text after the status name is not pinned down here. The 5 second bound leaves a slow
// machine room over the 100 ms timeout, yet catches a call that ends much later.
TEST(PluginClientTest, HangingCallEndsWithTheContext) {
  Served s(R"({"functions": {"hang": {"impl": "hang", "return_type": "string"}}})");
  auto ctx = trace::Context().WithTimeout(std::chrono::milliseconds(100));
  auto start = std::chrono::steady_clock::now();
  auto r = s.client->ExecuteFunction(ctx, "hang", ValueType::String(), {}, std::nullopt, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().rfind("gRPC status DEADLINE_EXCEEDED", 0), 0u)
      << r.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  trace::Cancellable cancellable = trace::Context().WithCancel();
  // This thread is about to block in the call, so the cancel has to come from another one.
  std::thread canceller([&cancellable] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancellable.Cancel();
  });
  auto c =
      s.client->ExecuteFunction(cancellable.Ctx, "hang", ValueType::String(), {}, std::nullopt, {});
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable would end the program.
  canceller.join();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message().rfind("gRPC status CANCELLED", 0), 0u) << c.error().Message();
}

// Eight threads make 1000 calls each, 8000 together. Thread 3 on its call 17 expects "3-17", so a
// reply handed to the wrong caller does not match. The one positional type covers the thread
// number; the dash and the call number go as variadic arguments.
TEST(PluginClientTest, ManyThreadsShareOneClient) {
  Served s(R"({"functions": {"concat": {"impl": "concat",
      "parameters": [{"name": "a", "type": "string"}],
      "variadic_parameter": {"name": "rest", "type": "string"}, "return_type": "string"}}})");
  const ValueType S = ValueType::String();
  std::vector<ValueType> params = {S};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop changes it while earlier threads run; the rest is shared by
    // reference and outlives them through the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        std::vector<value::TypedValue> args = {value::StringVal(std::to_string(t)),
                                               value::StringVal("-"),
                                               value::StringVal(std::to_string(i))};
        auto r = s.client->ExecuteFunction(trace::Context(), "concat", S, params, S, args);
        if (!r || r->AsString() != std::to_string(t) + "-" + std::to_string(i)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace ovpolicy::policy::plugins
