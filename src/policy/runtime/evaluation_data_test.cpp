/*
 * Checks how an evaluation record makes the data of a policy set on its first request, starts and
 * calls the plugins that set declares, and closes with its details. Each test builds a Fixture,
 * whose launcher hands out scripted fakes and records setups, starts, stops and calls, then asks
 * the record for sets by directory and compares what came back with what the launcher saw. The
 * order of requests matters: the first one for a set starts its plugins and alone receives the
 * diagnostics of doing so.
 */
#include "policy/runtime/evaluation_data.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "policy/diagnostics/extras.h"
#include "policy/plugins/pluginstest/fake_launcher.h"
#include "policy/runtime/input_expression.h"
#include "policy/runtime/policy_scope.h"
#include "value/value.h"
#include "vyr/pos.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::policy::runtime {
namespace {

using plugins::pluginstest::Echo;
using plugins::pluginstest::Fail;
using plugins::pluginstest::FakeLauncher;
using plugins::pluginstest::FakePlugin;
using plugins::pluginstest::FakePluginScript;
using plugins::pluginstest::FakeRecord;
using plugins::pluginstest::SetupFailure;

// Parses `text` as an expression; a parse error fails the test through a non-fatal check, so the
// caller still runs on with whatever the parser returned.
vyr::ExpressionPtr Expr(std::string_view text) {
  auto parsed = vyr::vyrsyntax::ParseExpression(std::string(text), "t.vyr", vyr::kInitialPos);
  EXPECT_TRUE(parsed.Diags.empty()) << parsed.Diags.Error();
  return parsed.Expr;
}

value::Parameter Param(std::string name, value::ValueType type) {
  value::Parameter p;
  p.Name = std::move(name);
  p.Type = std::move(type);
  return p;
}

// plugin::p::f(a: string, ...rest: number) string.
plugins::Function F() {
  return plugins::Function{"f",
                           {Param("a", value::ValueType::String())},
                           Param("rest", value::ValueType::Number()),
                           value::StaticReturnType(value::ValueType::String())};
}

// Sets "set1" (plugins p, bad and q) and "set2" (plugin p), each listing p's function f.
struct Fixture {
  FakeLauncher launcher;
  PluginMap external;

  Fixture() {
    FakePluginScript p;
    p.Functions["f"] = {F(), Echo{}};
    p.Functions["g"] = {F(), Fail{"boom"}};
    // Only "p" and "bad" get scripts; "q" and "x" have none, and the tests still expect them to be
    // set up.
    launcher.Script("p", p);
    launcher.Script("bad", FakePluginScript{{}, SetupFailure{false, "refused", "it broke\n"}});
  }

  std::unique_ptr<EvaluationData> Data() {
    EvaluationOptions opts;
    auto sources = std::make_shared<PluginSources>();
    (*sources)["set1"] = {{"p", "bin/p"}, {"bad", "bin/bad"}, {"q", "/abs/q"}};
    (*sources)["set2"] = {{"p", "p"}};
    (*sources)["."] = {{"x", "x"}};
    // Only p has listed functions, so "bad" and "q" add no names to a set's function table even
    // though they are declared.
    auto functions = std::make_shared<PluginFunctions>();
    (*functions)["set1"]["p"] = {{"f", F()}, {"g", F()}};
    (*functions)["set2"]["p"] = {{"f", F()}};
    opts.Sources = sources;
    opts.Functions = functions;
    // The record keeps a raw pointer to this launcher and stops plugins as late as its destructor,
    // so the fixture must outlive it; each test declares the fixture first for that reason.
    opts.Launcher = &launcher;
    // Copied at this call, so a test has to fill `external` before it calls Data().
    opts.ExternalPlugins = external;
    return NewEvaluationData(std::move(opts));
  }
};

TEST(EvaluationDataTest, PluginFunctionCallsThePluginWithTheDeclaredTypes) {
  Fixture fx;
  auto data = fx.Data();
  FileDataResult set = data->GetFileData(trace::Context(), "set1");
  ASSERT_NE(set.Data, nullptr);
  EXPECT_EQ(set.Data->GetContext().Functions()->count("plugin::p::f"), 1u);
  EXPECT_EQ(set.Data->GetContext().Functions()->count("plugin::bad::f"), 0u);
  EXPECT_EQ(set.Data->GetContext().Functions()->count("core::one"), 1u);

  // "a" binds to the fixed parameter, 1 and 2 to the variadic one; the Echo script gives back the
  // first argument, hence the result "a".
  ExpressionResult r =
      set.Data->EvaluateExpression(Expr("plugin::p::f(\"a\", 1, 2)"), value::ValueType::String());
  ASSERT_TRUE(r.Diags.empty()) << r.Diags.Error();
  EXPECT_TRUE(r.Value.RawEquals(value::StringVal("a")));
  auto calls = fx.launcher.Record().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Plugin, "p");
  EXPECT_EQ(calls[0].Function, "f");
  EXPECT_EQ(calls[0].ReturnType, value::ValueType::String());
  // The declared types travel apart from the arguments: one fixed type, and a single variadic type
  // that covers both trailing numbers.
  EXPECT_EQ(calls[0].ParamTypes, std::vector<value::ValueType>{value::ValueType::String()});
  EXPECT_EQ(calls[0].VarType, value::ValueType::Number());
  ASSERT_EQ(calls[0].Args.size(), 3u);
  // Arguments arrive as one flat list, "a", 1, 2, so index 2 is the second variadic value.
  EXPECT_TRUE(calls[0].Args[2].RawEquals(value::NumberIntVal(2)));

  // A failing plugin call yields the invalid value plus one diagnostic that carries the plugin's
  // own message and counts as an error result.
  ExpressionResult failed =
      set.Data->EvaluateExpression(Expr("plugin::p::g(\"a\")"), value::ValueType::String());
  EXPECT_TRUE(IsInvalid(failed.Value));
  ASSERT_EQ(failed.Diags.size(), 1u);
  EXPECT_EQ(failed.Diags[0]->Summary, "Error in function call");
  EXPECT_NE(failed.Diags[0]->Detail.find("boom"), std::string::npos) << failed.Diags[0]->Detail;
  EXPECT_EQ(diagnostics::EvaluateResultSingle(*failed.Diags[0]), types::EvaluateResult::Error);
}

TEST(EvaluationDataTest, PluginsStartInNameOrderFromJoinedPaths) {
  Fixture fx;
  auto data = fx.Data();
  (void)data->GetFileData(trace::Context(), "set1");
  (void)data->GetFileData(trace::Context(), ".");
  using Setup = std::pair<std::string, std::string>;
  // Setups also records attempts that fail, which is why "bad" is listed. The source text is
  // always joined below the set's directory: "/abs/q" in "set1" becomes "set1/abs/q", and "x" in
  // "." becomes "./x".
  EXPECT_EQ(fx.launcher.Record().Setups(),
            (std::vector<Setup>{
                {"bad", "set1/bin/bad"}, {"p", "set1/bin/p"}, {"q", "set1/abs/q"}, {"x", "./x"}}));
}

// A failed start is a file diagnostic; the set's other plugins start and its policies run.
TEST(EvaluationDataTest, FailedStartGoesToSystemFileWhilePoliciesRun) {
  Fixture fx;
  auto data = fx.Data();
  framework::File file{"set1/a.policy.vyr", "a.policy.vyr", nullptr, {}, "", "set1"};
  InputExpression region(addrs::Input("region").Absolute(file), vyr::Range{});
  region.Default = Expr("\"eu\"");
  // This is the first request for "set1", so the failed start of "bad" is reported during it, yet
  // the input itself still evaluates without failing.
  ASSERT_FALSE(region.Execute(trace::Context(), data.get()).has_value());

  FileDataResult set = data->GetFileData(trace::Context(), "set1");
  EXPECT_TRUE(set.Diags.empty());  // reported once, by the input that made the set's data
  auto scope = NewPolicyScopeForFile(*set.Data, "set1/a.policy.vyr:resource_policy.t.n",
                                     "set1/a.policy.vyr", PolicyTarget{{}, "t", "n"});
  ExpressionResult r =
      scope->EvaluateExpression(Expr("plugin::p::f(input.region)"), value::ValueType::String());
  EXPECT_TRUE(r.Value.RawEquals(value::StringVal("eu"))) << r.Diags.Error();
  // The policy's detail reaches the store only through this commit, so it has to come before
  // CloseWithDetails.
  scope->Commit(data->Store());

  std::vector<PolicyEvaluationDetail> details = data->CloseWithDetails();
  // The committed policy comes first and "system.file" last; the latter exists only because "bad"
  // failed to start.
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(details[0].Address, "resource_policy.t.n");
  EXPECT_EQ(details[0].Result, types::EvaluateResult::Allow);
  EXPECT_EQ(details[1].Address, "system.file");
  EXPECT_EQ(details[1].Result, types::EvaluateResult::Error);
  // Exactly one, although the set's data was requested twice: a later request doesn't append the
  // failure again.
  ASSERT_EQ(details[1].Diagnostics.size(), 1u);
  EXPECT_EQ(details[1].Diagnostics[0]->Summary, "Plugin connection error");
  EXPECT_NE(details[1].Diagnostics[0]->Detail.find("it broke"), std::string::npos);
  EXPECT_EQ(fx.launcher.Record().Started(), 2u);  // p and q
}

TEST(EvaluationDataTest, CloseStopsEveryStartedPluginAndNoHandedInOne) {
  Fixture fx;
  // A record separate from the launcher's, so calls to the handed-in plugin can be told from those
  // to launched ones.
  auto record = std::make_shared<FakeRecord>();
  FakePluginScript script;
  script.Functions["f"] = {F(), Echo{}};
  auto handed = std::make_shared<FakePlugin>("p", script, record);
  fx.external["p"] = handed;
  auto data = fx.Data();
  for (const char* dir : {"set1", "set2"}) {
    FileDataResult set = data->GetFileData(trace::Context(), dir);
    ExpressionResult r =
        set.Data->EvaluateExpression(Expr("plugin::p::f(\"v\")"), value::ValueType::String());
    EXPECT_TRUE(r.Value.RawEquals(value::StringVal("v"))) << dir << ": " << r.Diags.Error();
  }
  EXPECT_EQ(record->Calls().size(), 2u);  // the handed-in plugin served both sets
  // A handed-in plugin replaces the declared one of the same name in every set, so the launcher is
  // never asked for "p".
  for (const auto& [name, path] : fx.launcher.Record().Setups()) EXPECT_NE(name, "p");
  // In "set1" the start of "bad" fails and "p" is handed in, which leaves q; "set2" declares only
  // "p".
  EXPECT_EQ(fx.launcher.Record().Started(), 1u);  // q
  EXPECT_EQ(fx.launcher.Record().Stopped(), 0u);
  (void)data->CloseWithDetails();
  EXPECT_EQ(fx.launcher.Record().Stopped(), 1u);
  EXPECT_FALSE(handed->IsStopped());
}

TEST(EvaluationDataTest, SetsDeclaringOneNameStartOneProcessEach) {
  Fixture fx;
  auto data = fx.Data();
  (void)data->GetFileData(trace::Context(), "set1");
  (void)data->GetFileData(trace::Context(), "set2");
  EXPECT_EQ(fx.launcher.Record().Started(), 3u);  // p and q of set1, p of set2
  data.reset();  // an evaluation that never closed still stops what it started
  EXPECT_EQ(fx.launcher.Record().Stopped(), 3u);
}

TEST(EvaluationDataTest, EightFirstRequestsShareOneRecord) {
  Fixture fx;
  auto data = fx.Data();
  std::vector<FileDataResult> got(8);
  {
    // The jthreads join when this block ends, so every element of `got` is written before it is
    // read below; each thread writes only its own element.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) {
      threads.emplace_back([&, i] { got[i] = data->GetFileData(trace::Context(), "set1"); });
    }
  }
  std::set<FileEvaluationData*> records;
  std::size_t withDiags = 0;
  for (const FileDataResult& r : got) {
    records.insert(r.Data);
    if (!r.Diags.empty()) ++withDiags;
  }
  EXPECT_EQ(records.size(), 1u);
  // Which thread makes the record is not fixed, so the test counts the results with diagnostics
  // instead of looking at a particular one.
  EXPECT_EQ(withDiags, 1u);
  EXPECT_EQ(fx.launcher.Record().Setups().size(), 3u);  // one per plugin
}

// Later requests of a set, the first one's or another's, find that set's own record, of its
// own directory, with no diagnostics of their own.
TEST(EvaluationDataTest, LaterRequestsFindTheirSetsRecord) {
  Fixture fx;
  auto data = fx.Data();
  FileDataResult first = data->GetFileData(trace::Context(), "set1");
  FileDataResult second = data->GetFileData(trace::Context(), "set2");
  ASSERT_NE(first.Data, second.Data);
  // Going round twice asks for "set1" again after "set2", so both the first set's lock-free entry
  // and the lookup of later sets are used repeatedly and in turn.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [dir, made] :
         {std::pair{"set1", first.Data}, std::pair{"set2", second.Data}}) {
      FileDataResult again = data->GetFileData(trace::Context(), dir);
      EXPECT_EQ(again.Data, made) << dir;
      EXPECT_TRUE(again.Diags.empty()) << dir;
      ASSERT_NE(again.Data->GetContext().File(), nullptr);
      EXPECT_EQ(again.Data->GetContext().File()->Path, dir);
    }
  }
  // A directory that only starts like the first set's is a set of its own.
  FileDataResult longer = data->GetFileData(trace::Context(), "set10");
  EXPECT_NE(longer.Data, first.Data);
  EXPECT_EQ(longer.Data->GetContext().File()->Path, "set10");
  // "set10" declares no plugins, so making its record starts nothing and the count stays at three.
  EXPECT_EQ(fx.launcher.Record().Started(), 3u);  // p and q of set1, p of set2: none again
}

TEST(EvaluationDataTest, SetRecordIsTheDirectory) {
  Fixture fx;
  auto data = fx.Data();
  // A directory without declared sources still gets a record; its file entry takes the whole
  // directory as path and the last component as name.
  FileDataResult set = data->GetFileData(trace::Context(), "policies/base");
  const framework::File* file = set.Data->GetContext().File();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Path, "policies/base");
  EXPECT_EQ(file->Name, "base");
  EXPECT_EQ(file->PolicySetDirPath, "");
  EXPECT_EQ(file->PolicySetName, "");
  EXPECT_TRUE(data->CloseWithDetails().empty());  // no file diagnostics, no "system.file"
}

}  // namespace
}  // namespace ovpolicy::policy::runtime
