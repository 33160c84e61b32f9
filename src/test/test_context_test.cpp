/*
 * Tests how a test context lists plugin functions, prepares test files and publishes resource
 * values for the expressions of test cases. Most tests decode a small source with `Decode`, take
 * the addresses of its blocks as keys into the value maps, and compare what comes out with
 * `RawEquals`. The decoded file therefore has to stay alive while those maps are in use.
 * `FlakyPlugin` stands in for a real plugin and counts listings and calls, which lets a test tell
 * a cached result from a fresh one. The last test builds a context from policy directories on
 * disk.
 */
#include "test/test_context.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "meta/parse/directory.h"
#include "policy/diagnostics/builder.h"
#include "sync/mutex.h"
#include "test/callbacks.h"
#include "test/case_contexts.h"
#include "test/configs/decode_testing.h"
#include "test/eval_contexts.h"
#include "testsupport/temp_dir.h"
#include "trace/context.h"
#include "validate/resolved_schemas.h"
#include "value/value.h"

namespace ovpolicy::test {
namespace {

namespace fs = std::filesystem;
using configs::testing::Decode;
using configs::testing::Decoded;
using configs::testing::Lines;

// A plugin whose listings fail until `failuresLeft` reaches zero; it serves one function
// `upper(s string) string` and records the calls it gets.
class FlakyPlugin final : public policy::plugins::Plugin {
 public:
  // With 0 the first listing already succeeds; with 1 the first fails and the second succeeds.
  explicit FlakyPlugin(int failures) : failuresLeft_(failures) {}

  // The interface method is const, so the recording goes through mutable members, under the mutex.
  // The text pushed holds the name as received, the return type, the parameter count and whether a
  // variadic type came along, so one string comparison checks the whole call.
  policy::plugins::CallResult ExecuteFunction(
      const trace::Context&, std::string_view name, const value::ValueType& returnType,
      std::span<const value::ValueType> paramTypes, const std::optional<value::ValueType>& varType,
      std::span<const value::TypedValue> args) const override {
    sync::MutexLock lock(mu_);
    calls_.push_back(std::string(name) + " -> " + returnType.FriendlyName() + " params " +
                     std::to_string(paramTypes.size()) + (varType ? " var" : " novar"));
    std::string s(args[0].AsString());
    // `std::toupper` is undefined for negative values other than EOF, and `char` may be signed,
    // hence the detour through `unsigned char`.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return value::StringVal(s);
  }

  policy::plugins::ListFunctionsResult ListFunctions(const trace::Context&) const override {
    // Counted before the outcome is decided, so failed listings count as well.
    ++listings;
    policy::plugins::ListFunctionsResult r;
    // `fetch_sub` returns the value before the subtraction. Starting from 1, the first call sees 1
    // and fails, the second sees 0 and succeeds; after that the counter goes on below zero and
    // listings keep succeeding.
    if (failuresLeft_.fetch_sub(1) > 0) {
      r.Diags.Append(policy::diagnostics::Error("Listing failed").Build());
      return r;
    }
    policy::plugins::Function f;
    f.Description = "upper case";
    value::Parameter p;
    p.Name = "s";
    p.Type = value::ValueType::String();
    f.Params.push_back(p);
    f.Type = value::StaticReturnType(value::ValueType::String());
    // The key is the bare function name. The tests find it in the evaluation context as
    // `plugin::p::upper`, where `p` is the key the plugin has in `ctx.Plugins`.
    r.Functions.emplace("upper", std::move(f));
    return r;
  }

  mutable std::atomic<int> listings{0};
  std::vector<std::string> Calls() const {
    sync::MutexLock lock(mu_);
    return calls_;
  }

 private:
  mutable sync::Mutex mu_;
  mutable std::vector<std::string> calls_ OV_GUARDED_BY(mu_);
  mutable std::atomic<int> failuresLeft_;
};

// Schemas with a single resource type, `example_thing`, whose attributes are a string `name` and a
// number `n`. The files decoded by the preparation tests use this type.
std::shared_ptr<const validate::ResolvedSchemas> Schemas() {
  validate::ProviderContribution c;
  c.Type = "example";
  c.Version = "1.0.0";
  c.Resources["example_thing"] = value::ValueType::Object(
      {{"name", value::ValueType::String()}, {"n", value::ValueType::Number()}});
  return validate::NewResolvedSchemas({c});
}

TEST(BuildPluginEvalContextTest, CachedOnlyAfterAListingWithoutErrors) {
  auto plugin = std::make_shared<FlakyPlugin>(1);
  TestContext ctx;
  ctx.Plugins["p"] = plugin;

  EvalContextResult first = ctx.BuildPluginEvalContext();
  // A failed listing gives no context at all, and nothing is stored in `PluginEvalCtx`, so the
  // next call has to ask the plugin again.
  EXPECT_EQ(first.Ctx, nullptr);
  EXPECT_EQ(Lines(first.Diags), std::vector<std::string>{"Listing failed |  | none"});
  EXPECT_EQ(ctx.PluginEvalCtx, nullptr);

  EvalContextResult second = ctx.BuildPluginEvalContext();
  ASSERT_NE(second.Ctx, nullptr);
  EXPECT_TRUE(second.Diags.empty());
  ASSERT_TRUE(second.Ctx->Functions.has_value());
  // The plugin context holds functions only; its variables are absent, not merely empty.
  EXPECT_FALSE(second.Ctx->Variables.has_value());
  ASSERT_EQ(second.Ctx->Functions->size(), 1u);
  EXPECT_TRUE(second.Ctx->Functions->contains("plugin::p::upper"));

  EvalContextResult third = ctx.BuildPluginEvalContext();
  // The pointers are equal, so the third call returned the stored context. The count of 2 is one
  // failed and one successful listing, with none for the third call.
  EXPECT_EQ(third.Ctx, second.Ctx);
  EXPECT_EQ(plugin->listings.load(), 2);
}

TEST(PrepareTestFileTest, FailedListingLeavesResourcesWithoutPluginFunctions) {
  Decoded d = Decode(R"(resource "example_thing" "a" {
  attrs = { name = plugin::p::upper("x") }
}
)");
  ASSERT_TRUE(d.Diags.empty()) << d.Diags.Error();
  auto plugin = std::make_shared<FlakyPlugin>(1);
  TestContext ctx;
  ctx.Plugins["p"] = plugin;
  ctx.Schemas = Schemas();

  PrepareResult failed = ctx.PrepareTestFile(*d.File);
  EXPECT_EQ(failed.File, nullptr);
  std::vector<std::string> lines = Lines(failed.Diags);
  // A failed listing does not stop the preparation: the attributes are still evaluated, now
  // without plugin functions, so the call in `attrs` adds a second diagnostic after the listing's
  // own.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Listing failed |  | none");
  // Compares only the part before the first separator, which leaves the rest of the rendered line
  // open.
  EXPECT_EQ(lines[1].substr(0, lines[1].find(" |")), "Call to unknown function");

  // The next preparation lists again, and the call reaches the plugin by its own name.
  PrepareResult ok = ctx.PrepareTestFile(*d.File);
  ASSERT_NE(ok.File, nullptr) << ok.Diags.Error();
  // The results are keyed by the address of the block inside the decoded file, so the lookup must
  // use the very element of `d.File->Resources`. The plugin turned "x" into "X".
  EXPECT_TRUE(ok.File->ResourceAttrs.at(&d.File->Resources[0])
                  .RawEquals(*value::ObjectVal({{"name", value::StringVal("X")}})));
  // A single entry shows that the failed preparation never reached the plugin. The recorded name
  // is `upper`, without the `plugin::p::` prefix used in the source.
  EXPECT_EQ(plugin->Calls(), std::vector<std::string>{"upper -> string params 1 novar"});
  EXPECT_EQ(ok.File->Inputs, nullptr);
  EXPECT_TRUE(ok.File->PriorAttrs.empty());
  ASSERT_TRUE(ok.File->EvalCtx->Functions.has_value());
  EXPECT_TRUE(ok.File->EvalCtx->Functions->contains("plugin::p::upper"));
  // Variables are present but empty here, since the file declares nothing that would publish one;
  // compare the plugin context, whose variables are absent.
  EXPECT_TRUE(ok.File->EvalCtx->Variables->empty());
}

TEST(PreflightTestFileTest, FailedSecondRunDropsTheStaleEntry) {
  Decoded d = Decode(R"(resource "example_thing" "a" {
  attrs = { name = "x" }
}
)");
  ASSERT_TRUE(d.Diags.empty()) << d.Diags.Error();
  TestContext ctx;
  ctx.Schemas = Schemas();
  vyr::Diagnostics first = ctx.PreflightTestFile(*d.File);
  EXPECT_TRUE(first.empty()) << first.Error();
  // A successful preflight stores the prepared file under the address of the decoded file.
  ASSERT_EQ(ctx.Prepared.size(), 1u);
  EXPECT_TRUE(ctx.Prepared.at(d.File.get())
                  ->ResourceAttrs.at(&d.File->Resources[0])
                  .RawEquals(*value::ObjectVal({{"name", value::StringVal("x")}})));

  // Taking the schemas away makes the same file fail on its second run, while the entry of the
  // first run is still stored.
  ctx.Schemas = nullptr;
  vyr::Diagnostics second = ctx.PreflightTestFile(*d.File);
  ASSERT_TRUE(second.HasErrors());
  EXPECT_EQ(second[0]->Summary, "No provider schema for resource mock");
  // The failed run has to remove the earlier entry; otherwise a later reader would find values
  // prepared with schemas that no longer apply.
  EXPECT_TRUE(ctx.Prepared.empty());
}

TEST(ResourceEvalContextTest, NewContextWithKnownValuesOnly) {
  Decoded d = Decode(R"(resource "t" "a" {}
resource "t" "b" {}
resource "t" "c" {}
resource "local" "x" {}
)");
  ASSERT_TRUE(d.Diags.empty()) << d.Diags.Error();
  const auto& r = d.File->Resources;
  // The base already has a variable `local`, the same name as the type of the fourth block, so
  // publishing that block has to merge with it.
  auto base = vyr::EvalContext::New(vyr::EvalContext::VariableMap{
      {"local", *value::ObjectVal(
                    {{"x", value::StringVal("local x")}, {"y", value::StringVal("local y")}})}});
  // One value of each kind: known, null, unknown, and a known one whose type collides with a
  // variable of the base.
  ResourceValues values = {
      {&r[0], value::NumberIntVal(1)},
      {&r[1], value::NullVal(value::ValueType::String())},
      {&r[2], value::UnknownVal(value::ValueType::String())},
      {&r[3], value::StringVal("resource x")},
  };
  auto out = ResourceEvalContext(base.get(), values);
  ASSERT_NE(out.get(), base.get());
  // Only `a` appears in `t`. The null value of `b` and the unknown value of `c` are left out
  // instead of being published as such.
  EXPECT_TRUE(
      out->Variables->at("t").RawEquals(*value::ObjectVal({{"a", value::NumberIntVal(1)}})));
  // The merge goes by attribute: `x` is replaced by the resource's value, and `y`, which no block
  // names, stays from the base.
  EXPECT_TRUE(out->Variables->at("local").RawEquals(*value::ObjectVal(
      {{"x", value::StringVal("resource x")}, {"y", value::StringVal("local y")}})));
  // The base keeps its own variable.
  EXPECT_TRUE(base->Variables->at("local").GetAttr("x").RawEquals(value::StringVal("local x")));
  EXPECT_FALSE(base->Variables->contains("t"));
}

// A type's object holds its resources by name whatever their order in the file; of two blocks
// with the same type and name, the later one's value is published.
TEST(ResourceEvalContextTest, NamesInAnyOrderTheLaterBlockOfANameWins) {
  Decoded d = Decode(R"(resource "t" "c" {}
resource "t" "a" {}
resource "u" "z" {}
resource "t" "c" {}
resource "t" "b" {}
)");
  ASSERT_TRUE(d.Diags.empty()) << d.Diags.Error();
  const auto& r = d.File->Resources;
  ResourceValues values;
  for (std::size_t i = 0; i < r.size(); ++i) {
    // Each block's value is its index in the file, so a result shows which block it came from:
    // c=0, a=1, z=2, c=3, b=4. The second `c` must win, which gives a=1, b=4, c=3 for `t`.
    values[&r[i]] = value::NumberIntVal(static_cast<std::int64_t>(i));
  }
  auto out = ResourceEvalContext(nullptr, values);
  // With a null base the variables are just the two resource types.
  ASSERT_EQ(out->Variables->size(), 2u);
  EXPECT_TRUE(out->Variables->at("t").RawEquals(*value::ObjectVal({{"a", value::NumberIntVal(1)},
                                                                   {"b", value::NumberIntVal(4)},
                                                                   {"c", value::NumberIntVal(3)}})))
      << out->Variables->at("t").DebugString();
  EXPECT_TRUE(
      out->Variables->at("u").RawEquals(*value::ObjectVal({{"z", value::NumberIntVal(2)}})));
}

// Many blocks whose names come in a scrambled order, some of them more than once: the
// object holds each name once, with the value of its last block in the file.
TEST(ResourceEvalContextTest, ManyScrambledNamesKeepTheirLastValues) {
  std::string src;
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) {
    // 37 is prime to 41: the names visit 0..40 in a scrambled order, and 19 of them twice.
    names.emplace_back("n");
    // The sequence starts 0, 37, 33, 29. Blocks i and i + 41 share a name, so block 41 repeats the
    // name `n0` of block 0 and must replace its value.
    names.back() += std::to_string((i * 37) % 41);
    src.append("resource \"t\" \"").append(names.back()).append("\" {}\n");
  }
  Decoded d = Decode(src);
  ASSERT_TRUE(d.Diags.empty()) << d.Diags.Error();
  const auto& r = d.File->Resources;
  ASSERT_EQ(r.size(), names.size());
  ResourceValues values;
  std::map<std::string, value::TypedValue> expected;
  for (std::size_t i = 0; i < r.size(); ++i) {
    values[&r[i]] = value::NumberIntVal(static_cast<std::int64_t>(i));
    // Assigning through the map's index operator overwrites earlier entries, so `expected` ends up
    // with the last index of each name, the rule under test.
    expected[names[i]] = value::NumberIntVal(static_cast<std::int64_t>(i));
  }
  ASSERT_EQ(expected.size(), 41u);
  auto out = ResourceEvalContext(nullptr, values);
  EXPECT_TRUE(
      out->Variables->at("t").RawEquals(*value::ObjectVal({expected.begin(), expected.end()})))
      << out->Variables->at("t").DebugString();
}

TEST(ResourceCaseContextsTest, OneContextPerPluginContextSharedByTheCases) {
  Decoded d = Decode(R"(data "src" "x" {
  attrs = { v = 1 }
}
resource "t" "a" {}
resource "t" "b" {}
)");
  ASSERT_TRUE(d.Diags.empty()) << d.Diags.Error();
  const auto& r = d.File->Resources;
  TestContext ctx;
  ctx.Plugins["p"] = std::make_shared<FlakyPlugin>(0);
  EvalContextResult plugins = ctx.BuildPluginEvalContext();
  ASSERT_NE(plugins.Ctx, nullptr);
  const auto local = *value::ObjectVal({{"k", value::StringVal("l")}});
  // The file context gets an empty function map, so any plugin function found later must come from
  // the plugin context.
  auto file = vyr::EvalContext::New(vyr::EvalContext::VariableMap{{"local", local}},
                                    vyr::EvalContext::FunctionMap{});
  // The second block's null value is kept out of the published `t`, yet the block still counts in
  // the resource lookup further down.
  const ResourceValues values = {{&r[0], value::NumberIntVal(1)},
                                 {&r[1], value::NullVal(value::ValueType::String())}};
  ResourceCaseContexts contexts(file, d.File->Datasources, values);

  const auto without = contexts.For(nullptr);
  const auto with = contexts.For(plugins.Ctx);
  ASSERT_NE(without, nullptr);
  ASSERT_NE(with, nullptr);
  EXPECT_NE(without, with);
  // Every later case with the same plugin context gets the very same context.
  EXPECT_EQ(contexts.For(nullptr), without);
  EXPECT_EQ(contexts.For(plugins.Ctx), with);

  const auto data = *value::ObjectVal(
      {{"src", *value::ObjectVal({{"x", *value::ObjectVal({{"v", value::NumberIntVal(1)}})}})}});
  const auto published = *value::ObjectVal({{"a", value::NumberIntVal(1)}});
  for (const auto& c : {without, with}) {
    ASSERT_TRUE(c->Variables.has_value());
    // The three variables are the file's `local`, the evaluated data blocks under `data`, and the
    // resource type `t`. Data values nest by type, name and attribute, as in `data.src.x.v`.
    EXPECT_EQ(c->Variables->size(), 3u);
    EXPECT_TRUE(c->Variables->at("local").RawEquals(local));
    EXPECT_TRUE(c->Variables->at("data").RawEquals(data));
    EXPECT_TRUE(c->Variables->at("t").RawEquals(published));
  }
  EXPECT_FALSE(without->Functions->contains("plugin::p::upper"));
  EXPECT_TRUE(with->Functions->contains("plugin::p::upper"));

  // The host lookups are made once per case context, stay where they are when another is made,
  // and answer as lookups made afresh over the same blocks would.
  const policy::lang::Callbacks& lookups = contexts.Lookups(plugins.Ctx, r);
  const policy::lang::Callbacks& other = contexts.Lookups(nullptr, r);
  EXPECT_NE(&other, &lookups);
  EXPECT_EQ(&contexts.Lookups(plugins.Ctx, r), &lookups);
  EXPECT_EQ(&contexts.Lookups(nullptr, r), &other);
  const policy::lang::Callbacks fresh = MakeCallbacks({&r, &values, with, &d.File->Datasources});
  const auto filter = *value::ObjectVal({});
  auto got = lookups.GetResources(trace::Context(), "t", filter);
  auto want = fresh.GetResources(trace::Context(), "t", filter);
  ASSERT_TRUE(got && want);
  EXPECT_TRUE(got.value().RawEquals(want.value())) << got.value().DebugString();
  // Both blocks of type `t` are returned, although the published variable holds only `a`: a null
  // value hides a resource from expressions, not from the lookup.
  EXPECT_EQ(got.value().LengthInt(), 2);
  auto gotData = lookups.GetDataSource(trace::Context(), "src", filter);
  auto wantData = fresh.GetDataSource(trace::Context(), "src", filter);
  ASSERT_TRUE(gotData && wantData);
  EXPECT_TRUE(gotData.value().RawEquals(wantData.value())) << gotData.value().DebugString();
}

// A data lookup evaluates the block in the case context of the lookups' plugin context, which
// is built when the lookup asks for it: the published resources, the file's locals and the
// plugin functions of that context, and no others.
TEST(ResourceCaseContextsTest, LookupsEvaluateInTheCaseContextOfTheirPluginContext) {
  Decoded d = Decode(R"(data "src" "x" {
  attrs = { v = t.a, k = local.k, u = plugin::p::upper("s") }
}
resource "t" "a" {}
)");
  ASSERT_TRUE(d.Diags.empty()) << d.Diags.Error();
  const auto& r = d.File->Resources;
  TestContext ctx;
  ctx.Plugins["p"] = std::make_shared<FlakyPlugin>(0);
  EvalContextResult plugins = ctx.BuildPluginEvalContext();
  ASSERT_NE(plugins.Ctx, nullptr);
  auto file = vyr::EvalContext::New(
      vyr::EvalContext::VariableMap{{"local", *value::ObjectVal({{"k", value::StringVal("l")}})}},
      vyr::EvalContext::FunctionMap{});
  const ResourceValues values = {{&r[0], value::NumberIntVal(1)}};
  ResourceCaseContexts contexts(file, d.File->Datasources, values);
  const auto filter = *value::ObjectVal({});

  // No call of `For` comes first, so the lookup itself has to bring about the case context. The
  // three attributes each draw on another source: `t.a` gives 1, `local.k` gives "l", and the
  // plugin turns "s" into "S".
  auto got = contexts.Lookups(plugins.Ctx, r).GetDataSource(trace::Context(), "src", filter);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got.value().RawEquals(*value::ObjectVal(
      {{"k", value::StringVal("l")}, {"u", value::StringVal("S")}, {"v", value::NumberIntVal(1)}})))
      << got.value().DebugString();
  auto again = contexts.Lookups(plugins.Ctx, r).GetDataSource(trace::Context(), "src", filter);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again.value().RawEquals(got.value()));
  // Without the plugin functions the block cannot be evaluated.
  EXPECT_FALSE(contexts.Lookups(nullptr, r).GetDataSource(trace::Context(), "src", filter));
}

// A directory with one policy file, removed afterwards.
class PolicyDir {
 public:
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before the constructor returns and a reader sees all of it. `dir_` is initialized
  // before the body runs.
  explicit PolicyDir(const std::string& src) { std::ofstream(dir_ / "main.policy.vyr") << src; }
  const std::string& path() const { return dir_.Path(); }

 private:
  testsupport::TempDir dir_{"ovpolicy-testctx-"};
};

TEST(NewTestContextTest, InputDiagnosticsFirstAndEngineErrorsGiveNoContext) {
  PolicyDir good(R"(resource_policy "example_thing" "p" {
  enforce {
    condition = true
  }
}
)");
  vyr::vyrparse::Parser parser;
  auto policies = meta::parse::ReadPolicyDirectory(good.path(), parser);
  ASSERT_FALSE(policies.Diags.HasErrors()) << policies.Diags.Error();
  meta::inputs::Inputs inputs;
  // Naming a file that does not exist is accepted here; the error appears only when
  // `NewTestContext` is called.
  ASSERT_FALSE(inputs.Files.Set(good.path() + "/missing.vyr").has_value());
  std::vector<std::string> env = {"OVPOLICY_INPUT_x=1"};
  NewTestContextResult made = NewTestContext(parser, policies.Files, inputs, env, {}, nullptr,
                                             types::EvaluationStage::Setup());
  // Errors in the inputs are reported beside a usable context, so a caller must look at both the
  // context and the diagnostics.
  ASSERT_NE(made.Context, nullptr);
  ASSERT_TRUE(made.Diags.HasErrors());
  EXPECT_NE(made.Context->Engine, nullptr);
  // The context refers to the caller's parser by address, so the parser must outlive it.
  EXPECT_EQ(made.Context->Parser, &parser);
  EXPECT_EQ(made.Context->EvaluationStage.String(), "setup");
  EXPECT_EQ(made.Context->Schemas, nullptr);
  EXPECT_TRUE(made.Context->Prepared.empty());

  PolicyDir bad("bogus {}\n");
  auto badPolicies = meta::parse::ReadPolicyDirectory(bad.path(), parser);
  NewTestContextResult failed = NewTestContext(parser, badPolicies.Files, meta::inputs::Inputs{},
                                               {}, {}, nullptr, types::EvaluationStage::Plan());
  // Unlike the input errors above, policies that no engine can be built from leave the context
  // null.
  EXPECT_EQ(failed.Context, nullptr);
  EXPECT_TRUE(failed.Diags.HasErrors());
}

}  // namespace
}  // namespace ovpolicy::test
