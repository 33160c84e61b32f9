/*
 * Tests building an engine from policy texts and evaluating against it, mostly through the public
 * `Engine` interface. A test turns path and text pairs into a file map, passes it to `New`
 * directly when it expects diagnostics or to `Build` when it expects none, and then compares
 * addresses, results and diagnostics in order. Fake launchers stand in for plugin processes and
 * record what was started and stopped. Two tests also reach into the engine's graph to plant nodes
 * that fail. The later tests repeat evaluations on one engine, because it keeps selections and
 * graphs between calls and these must not change an answer.
 */
#include "policy/engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "policy/diagnostics/builder.h"
#include "policy/diagnostics/extras.h"
#include "policy/engine_testing.h"
#include "policy/lang/sensitive.h"
#include "policy/plugins/pluginstest/fake_launcher.h"
#include "testsupport/policy_files.h"
#include "value/value.h"
#include "vyr/vyrsyntax/parse.h"
#include "vyrlog/recording.h"

namespace ovpolicy::policy {
namespace {

namespace fake = plugins::pluginstest;
using runtime::PolicyEvaluationDetail;
using types::EvaluateResult;

value::TypedValue Val(std::string_view src) {
  auto parsed = vyr::vyrsyntax::ParseExpression(src, "v", vyr::Pos{1, 1, 0});
  EXPECT_FALSE(parsed.Diags.HasErrors()) << src;
  vyr::ValueResult v = parsed.Expr->Value(nullptr);
  EXPECT_FALSE(v.Diags.HasErrors()) << src;
  return v.Value;
}

// Puts `op` under the key "operation", which evaluations read to choose policies. It takes a value
// and not a string, so that null, unknown and marked operations can be passed too.
value::TypedValue Meta(value::TypedValue op) {
  return value::ObjectVal({{"operation", std::move(op)}}).value();
}

// Keeps order and repeats, so comparing with a list checks the number of diagnostics as well as
// their kind.
std::vector<std::string> Summaries(const vyr::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) out.push_back(d->Summary);
  return out;
}

// Policy addresses of the details, in the order returned.
std::vector<std::string> Addresses(const std::vector<PolicyEvaluationDetail>& details) {
  std::vector<std::string> out;
  for (const auto& d : details) out.push_back(d.Address);
  return out;
}

// For files that should build without errors; warnings pass. The check does not end the test, so
// after a failure the caller goes on with whatever engine `New` returned.
std::shared_ptr<const Engine> Build(const runtime::framework::FileMap& files,
                                    EngineOpts opts = {}) {
  NewResult res = New(trace::Context(), files, opts);
  EXPECT_FALSE(res.Diags.HasErrors()) << res.Diags.Error();
  return res.Engine;
}

// A launcher whose starts fail for paths ending in "missing" and otherwise start fake plugins.
class PickyLauncher final : public plugins::PluginLauncher {
 public:
  // Sees only the starts that are passed on, so a refused path leaves no trace in its record.
  fake::FakeLauncher inner;

 protected:
  plugins::SetupResult DoSetup(const trace::Context& ctx, std::string_view name,
                               std::string_view path) override {
    // `path` is already joined with the directory of the declaring file, hence a test on the
    // ending: the source "missing" arrives as "p/missing".
    if (path.ends_with("missing")) {
      // The null plugin is what tells `New` that the start failed; the diagnostic alone would not
      // make it skip the plugin.
      return {nullptr, {plugins::PluginConnectionError(name, "no such file", "")}};
    }
    return inner.Setup(ctx, name, path);
  }
};

// A handed-in plugin whose listing warns.
class WarningPlugin final : public plugins::Plugin {
 public:
  // Has to be defined for the class to be usable. `New` only lists functions, so a call that did
  // arrive would show up as an error.
  plugins::CallResult ExecuteFunction(const trace::Context&, std::string_view,
                                      const value::ValueType&, std::span<const value::ValueType>,
                                      const std::optional<value::ValueType>&,
                                      std::span<const value::TypedValue>) const override {
    return errors::Error("not callable");
  }
  plugins::ListFunctionsResult ListFunctions(const trace::Context&) const override {
    // No functions and one warning: this gives `New` a diagnostic that is not an error, which must
    // stay unmarked.
    return {{}, {diagnostics::Warning("listing is partial").Build()}};
  }
};

TEST(EngineNew, NoFilesGiveAnEmptyEngineAndNoDiagnostics) {
  auto launcher = std::make_shared<fake::FakeLauncher>();
  // The launcher is handed in so that its record can prove that nothing was started.
  NewResult res = New(trace::Context(), {}, EngineOpts{.Launcher = launcher});
  EXPECT_TRUE(res.Diags.empty());
  ASSERT_NE(res.Engine, nullptr);
  EXPECT_TRUE(res.Engine->GetPolicies().empty());
  // An unknown name is no error on an empty engine: both queries return empty lists, without a
  // "system.error" detail.
  EXPECT_TRUE(res.Engine->PolicyExpressionsFor(types::PolicyType::ResourcePolicy, "x").empty());
  EXPECT_TRUE(res.Engine
                  ->EvaluatePoliciesFor(trace::Context(), "x", value::EmptyObjectVal(), {},
                                        value::EmptyObjectVal(), {})
                  .empty());
  EXPECT_EQ(launcher->Record().Started(), 0u);
}

TEST(EngineNew, DuplicatePluginNamesBothFilesAndSourcesAndTheFirstStays) {
  auto launcher = std::make_shared<fake::FakeLauncher>();
  // Set p declares x in two files, while set q declares an x of its own. Only the second
  // declaration within p is a duplicate, since names are unique per directory.
  auto files = testsupport::PolicyFiles({
      {"p/a.policy.vyr", "policy {\n  plugins {\n    x = { source = \"bin/x\" }\n  }\n}\n"},
      {"p/b.policy.vyr", "policy {\n  plugins {\n    x = { source = \"other/x\" }\n  }\n}\n"},
      {"q/c.policy.vyr", "policy {\n  plugins {\n    x = { source = \"x\" }\n  }\n}\n"},
  });
  NewResult res = New(trace::Context(), files, EngineOpts{.Launcher = launcher});
  ASSERT_EQ(res.Diags.size(), 1u) << res.Diags.Error();
  const vyr::Diagnostic& d = *res.Diags[0];
  EXPECT_EQ(d.Summary, "Duplicate plugin definition");
  EXPECT_EQ(d.Detail,
            "Plugin \"x\" is already defined in p/a.policy.vyr with source \"bin/x\". Cannot "
            "redefine in p/b.policy.vyr with source \"other/x\". Each plugin must be defined "
            "only once within a policy set.");
  ASSERT_TRUE(d.Subject.has_value());
  // The subject is the block that repeats the name, not the one that had it first; the detail text
  // names both.
  EXPECT_EQ(d.Subject->Filename, "p/b.policy.vyr");
  EXPECT_EQ(diagnostics::EvaluateResultSingle(d), EvaluateResult::SetupError);
  // The first declaration and the other set's own plugin were started at their joined paths.
  EXPECT_EQ(launcher->Record().Setups(),
            (std::vector<std::pair<std::string, std::string>>{{"x", "p/bin/x"}, {"x", "q/x"}}));
  // Three declarations but two starts: the duplicate is refused before the launcher is asked. Each
  // started plugin is stopped again after its listing.
  EXPECT_EQ(launcher->Record().Started(), 2u);
  EXPECT_EQ(launcher->Record().Stopped(), 2u);
}

// The policies' own locals are listed for the shadowing check only: it still refuses a name of
// the set's, and the engine's records of the sets no longer list them.
TEST(EngineNew, TheSetsKeepNoListOfThePoliciesOwnLocals) {
  // The policy's condition uses its own local `own`, so the text is valid alone and clashes only
  // when the set declares the same name.
  const std::string policy =
      "resource_policy \"t\" \"p\" {\n  locals {\n    own = 1\n  }\n  enforce {\n"
      "    condition = local.own == 1\n  }\n}\n";
  auto launcher = std::make_shared<fake::FakeLauncher>();
  // The set's `own` is in another file than the policy, so the clash is found only if the check
  // looks across the whole set.
  NewResult clash = New(trace::Context(),
                        testsupport::PolicyFiles({{"p/a.policy.vyr", policy},
                                                  {"p/b.policy.vyr", "locals {\n  own = 2\n}\n"}}),
                        EngineOpts{.Launcher = launcher});
  EXPECT_EQ(Summaries(clash.Diags), std::vector<std::string>{"Duplicate local expression"});
  NewResult res = New(trace::Context(), testsupport::PolicyFiles({{"p/a.policy.vyr", policy}}),
                      EngineOpts{.Launcher = launcher});
  ASSERT_FALSE(res.Diags.HasErrors()) << res.Diags.Error();
  const PolicySets sets = res.Engine->GetPolicies();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(sets.begin()->second->PolicyLocals.empty());
  // Only the list of locals is emptied; the policy itself must still be in the set's record.
  EXPECT_EQ(sets.begin()->second->ResourcePolicies.size(), 1u);
}

TEST(EngineNew, AFailedSetupLetsALaterDeclarationTryAgain) {
  auto launcher = std::make_shared<PickyLauncher>();
  // Both files are in set p. The first x fails at "p/missing" and so does not take the name, and
  // the second then starts at "p/bin/x".
  auto files = testsupport::PolicyFiles({
      {"p/a.policy.vyr", "policy {\n  plugins {\n    x = { source = \"missing\" }\n  }\n}\n"},
      {"p/b.policy.vyr", "policy {\n  plugins {\n    x = { source = \"bin/x\" }\n  }\n}\n"},
  });
  NewResult res = New(trace::Context(), files, EngineOpts{.Launcher = launcher});
  // The connection error stands alone: the second declaration must not be reported as a duplicate
  // of one that never started.
  EXPECT_EQ(Summaries(res.Diags), (std::vector<std::string>{"Plugin connection error"}));
  EXPECT_EQ(launcher->inner.Record().Setups(),
            (std::vector<std::pair<std::string, std::string>>{{"x", "p/bin/x"}}));
  EXPECT_EQ(launcher->inner.Record().Stopped(), 1u);
}

TEST(EngineNew, AHandedInPluginIsListedButNeverStartedOrStopped) {
  auto launcher = std::make_shared<fake::FakeLauncher>();
  fake::FakePluginScript script;
  fake::FakeFunction echo;
  // The listing has to give the signature that the policy below relies on: one string in, one
  // string out.
  echo.Record.Params.push_back(
      value::Parameter{.Name = "v", .Description = "", .Type = value::ValueType::String()});
  echo.Record.Type = value::StaticReturnType(value::ValueType::String());
  script.Functions["echo"] = echo;
  auto external = std::make_shared<fake::FakePlugin>("x", script, nullptr);
  auto files =
      testsupport::PolicyFiles({{"p/a.policy.vyr",
                                 "policy {\n  plugins {\n    x = { source = \"bin/x\" }\n  }\n}\n"
                                 "resource_policy \"t\" \"n\" {\n  enforce {\n"
                                 "    condition = plugin::x::echo(\"a\") == \"a\"\n  }\n}\n"}});
  // The launcher is passed as well, so that its empty record shows the handed-in plugin was
  // preferred to it.
  auto engine = Build(files, EngineOpts{.Plugins = {{"x", external}}, .Launcher = launcher});
  EXPECT_TRUE(launcher->Record().Setups().empty());
  EXPECT_FALSE(external->IsStopped());
  // The listed function is callable in an evaluation that hands the same plugin in.
  auto details = engine->EvaluatePoliciesFor(trace::Context(), "t", value::EmptyObjectVal(), {},
                                             value::EmptyObjectVal(), {},
                                             EvaluateOpts{.Plugins = {{"x", external}}});
  ASSERT_EQ(details.size(), 1u);
  // Allow needs the condition to hold, so the call reached the plugin and gave "a" back. A
  // function missing from the engine's listing could not have done that.
  EXPECT_EQ(details[0].Result, EvaluateResult::Allow) << details[0].Diagnostics.Error();
  // Checked again because an evaluation stops the plugins it starts, and this one belongs to the
  // caller.
  EXPECT_FALSE(external->IsStopped());
  EXPECT_EQ(launcher->Record().Started(), 0u);
}

TEST(EngineNew, AParseErrorStillListsEverySetsPluginsAndTagsOnlyErrors) {
  auto launcher = std::make_shared<fake::FakeLauncher>();
  // The stray block breaks a file of set p, yet x of the same set and y of the other are still
  // expected to start. The plugin w is handed in below, so it is listed without a start.
  auto files = testsupport::PolicyFiles({
      {"p/a.policy.vyr",
       "policy {\n  plugins {\n    x = { source = \"x\" }\n    w = { source = \"w\" }\n  }\n}\n"},
      {"p/b.policy.vyr", "stray {}\n"},
      {"q/c.policy.vyr", "policy {\n  plugins {\n    y = { source = \"y\" }\n  }\n}\n"},
  });
  NewResult res =
      New(trace::Context(), files,
          EngineOpts{.Plugins = {{"w", std::make_shared<WarningPlugin>()}}, .Launcher = launcher});
  // The two starts come set by set, p before q; w is absent because it never went to the launcher.
  EXPECT_EQ(launcher->Record().Setups(),
            (std::vector<std::pair<std::string, std::string>>{{"x", "p/x"}, {"y", "q/y"}}));
  EXPECT_EQ(launcher->Record().Stopped(), 2u);
  ASSERT_TRUE(res.Diags.HasErrors());
  // Without this flag the checks on the warning would pass unnoticed if the warning were lost.
  bool sawWarning = false;
  for (const auto& d : res.Diags) {
    if (d->Severity == vyr::DiagnosticSeverity::Error) {
      EXPECT_EQ(diagnostics::EvaluateResultSingle(*d), EvaluateResult::SetupError) << d->Summary;
    } else {
      sawWarning = true;
      EXPECT_EQ(d->Summary, "listing is partial");
      // The setup mark is for errors only, so a warning must carry no result at all.
      EXPECT_FALSE(diagnostics::HasEvaluateResult(*d));
    }
  }
  EXPECT_TRUE(sawWarning);
}

TEST(EngineNew, WithoutALauncherPluginsStartAsProcesses) {
  // No such executable: the process launcher's own failure, not a missing launcher.
  auto files =
      testsupport::PolicyFiles({{"no-such-dir/a.policy.vyr",
                                 "policy {\n  plugins {\n    x = { source = \"x\" }\n  }\n}\n"}});
  // With default options no launcher is set, so `New` falls back to the default one, which really
  // tries to run the file.
  NewResult res = New(trace::Context(), files);
  ASSERT_EQ(Summaries(res.Diags), (std::vector<std::string>{"Plugin connection error"}));
  const std::string& detail = res.Diags[0]->Detail;
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix; the rest of the text depends on the system.
  EXPECT_EQ(detail.rfind("Error connecting to plugin \"x\": ", 0), 0u) << detail;
  EXPECT_NE(detail.find("no-such-dir/x"), std::string::npos) << detail;
}

// Summary and subject of every diagnostic, in order.
std::vector<std::string> Described(const vyr::Diagnostics& diags) {
  // The subject's text is included so that two diagnostics with the same summary at different
  // places do not compare equal. A missing subject becomes "-".
  std::vector<std::string> out;
  for (const auto& d : diags) {
    out.push_back(d->Summary + " @ " + (d->Subject ? d->Subject->String() : std::string("-")));
  }
  return out;
}

TEST(EngineNew, ManyFilesGiveTheDiagnosticsOfEachFileReadAloneInFileOrder) {
  // Enough files for the policy blocks to be read on several threads; every file has faults
  // of its own only, so the whole run must report what each file reports alone, file by file.
  std::vector<std::pair<std::string, std::string>> sources;
  // Every file has an unknown attribute, and some repeat a policy or add other kinds. File 0 gets
  // all of it: two resource, one provider and two module policies; file 1 has a single resource
  // policy.
  for (int i = 0; i < 40; ++i) {
    // The number goes into the policy and attribute names, so no file clashes with another. A
    // clash across files would appear in the joint run and not in the single ones.
    const std::string n = std::to_string(i);
    const std::string policy =
        " {\n  bogus" + n + " = 1\n  enforce {\n    condition = true\n  }\n}\n";
    std::string src = "resource_policy \"t\" \"r" + n + "\"" + policy;
    if (i % 3 == 0) src += "resource_policy \"t\" \"r" + n + "\"" + policy;
    if (i % 4 == 0) src += "provider_policy \"p\" \"a" + n + "\"" + policy;
    if (i % 5 == 0)
      src += "module_policy \"m\" \"a" + n + "\"" + policy + "module_policy \"m\" \"a" + n + "\"" +
             policy;
    // Adding 100 keeps the numbers at three digits, f100 to f139, so that the paths sort in the
    // order of the loop. With bare numbers "f10" would sort before "f2".
    sources.emplace_back("p/f" + std::to_string(100 + i) + ".policy.vyr", src);
  }
  std::vector<std::string> alone;
  for (const auto& one : sources) {
    // One file per engine, so no other file can influence these diagnostics. Appending them in
    // loop order builds the list that the joint run must match.
    NewResult res = New(trace::Context(), testsupport::PolicyFiles({one}), {});
    for (auto& d : Described(res.Diags)) alone.push_back(std::move(d));
  }
  NewResult all = New(trace::Context(), testsupport::PolicyFiles(sources), {});
  ASSERT_TRUE(all.Diags.HasErrors());
  // Guards the comparison below: with more diagnostics than files, some files must have reported
  // several, so order within a file is tested too.
  EXPECT_GT(alone.size(), sources.size());
  EXPECT_EQ(Described(all.Diags), alone);
}

TEST(EngineNew, TheDebugEntryHasItsKeysInOrder) {
  vyrlog::Recording rec = vyrlog::NewRecording();
  // The two resource policies have different types, so they lie under two keys; the entry must
  // give their sum.
  auto files = testsupport::PolicyFiles(
      {{"p/a.policy.vyr",
        "resource_policy \"t\" \"a\" {\n}\nresource_policy \"u\" \"b\" {\n}\n"
        "module_policy \"m\" \"c\" {\n}\n"}});
  // The engine is dropped, since only the line that building it logs matters here.
  Build(files, EngineOpts{.Logger = rec.Logger});
  std::vector<std::string> lines = rec.Output->Lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  std::size_t at = line.find("policy engine built");
  ASSERT_NE(at, std::string::npos) << line;
  for (std::string_view key :
       {"files=1", "resource_policies=2", "provider_policies=0", "module_policies=1",
        "diagnostics=0", "errors=false", "prepare_ms=", "total_ms="}) {
    // Each search starts where the last key was found, so a key that comes too early is missed and
    // the test fails. The values after "prepare_ms=" and "total_ms=" vary from run to run and are
    // left out.
    std::size_t next = line.find(key, at);
    ASSERT_NE(next, std::string::npos) << key << " in " << line;
    at = next;
  }
  // Each evaluation logs its entry after the engine's.
  auto engine = Build(files, EngineOpts{.Logger = rec.Logger});
  engine->EvaluatePoliciesFor(trace::Context(), "t", value::EmptyObjectVal(), {},
                              value::EmptyObjectVal(), {});
  lines = rec.Output->Lines();
  // One line from the first build, one from the second and one from the evaluation, which is
  // therefore at index 2.
  ASSERT_EQ(lines.size(), 3u);
  at = lines[2].find("policy evaluation complete");
  ASSERT_NE(at, std::string::npos) << lines[2];
  // "allow" is not a key but part of what follows "results=", so finding it between the keys
  // checks the logged result.
  for (std::string_view key : {"kind=resource", "address=t", "targets=1", "evaluations=1",
                               "results=", "allow", "walk_ms=", "total_ms="}) {
    std::size_t next = lines[2].find(key, at);
    ASSERT_NE(next, std::string::npos) << key << " in " << lines[2];
    at = next;
  }
  // A logger that is not at debug level gets nothing.
  vyrlog::LoggerOptions quietOpts;
  // Info is above debug, so `New` must not write its entry, which is the only line that building
  // gave above.
  quietOpts.Level = vyrlog::Level::Info;
  vyrlog::Recording quiet = vyrlog::NewRecording(quietOpts);
  Build(files, EngineOpts{.Logger = quiet.Logger});
  EXPECT_TRUE(quiet.Output->Lines().empty());
}

// "any" lists no operations and so applies whatever the operation is; "del" applies to delete
// only. The difference between their results shows which operation was understood.
const char* kOperations =
    "resource_policy \"t\" \"any\" {\n}\n"
    "resource_policy \"t\" \"del\" {\n  operations = [\"delete\"]\n}\n";

TEST(EngineEvaluate, MetaOperationsSelectAndSkip) {
  auto engine = Build(testsupport::PolicyFiles({{"p/a.policy.vyr", kOperations}}));
  const std::string any = "resource_policy.t.any", del = "resource_policy.t.del";
  // An empty `want` means that the evaluation returned no details at all, not that a policy was
  // skipped with a detail of its own.
  struct Case {
    const char* name;
    value::TypedValue meta;
    std::vector<std::string> want;
  };
  // There are three outcomes. Read, null and a number select nothing. Create and delete select by
  // the policies' lists. An operation that is absent, unknown or sensitive cannot narrow the
  // choice, so both policies apply: a sensitive "create" gives both, while a plain one gives "any"
  // alone.
  const std::vector<Case> cases = {
      {"read", Meta(value::StringVal("read")), {}},
      {"null", Meta(value::NullVal(value::ValueType::String())), {}},
      {"number", Meta(Val("1")), {}},
      {"unknown", Meta(value::UnknownVal(value::ValueType::String())), {any, del}},
      {"sensitive create", Meta(value::StringVal("create").Mark(lang::Sensitive())), {any, del}},
      {"create", Meta(value::StringVal("create")), {any}},
      {"delete", Meta(value::StringVal("delete")), {del}},
      {"no operation", value::EmptyObjectVal(), {any, del}},
      {"invalid meta", value::TypedValue(), {any, del}},
  };
  for (const Case& c : cases) {
    auto details =
        engine->EvaluatePoliciesFor(trace::Context(), "t", value::EmptyObjectVal(), {}, c.meta, {});
    EXPECT_EQ(Addresses(details), c.want) << c.name;
  }
}

TEST(EngineEvaluate, PolicyExpressionsForTakesEveryOperation) {
  auto engine = Build(testsupport::PolicyFiles({{"p/a.policy.vyr", kOperations}}));
  // Collects only the names of the targets, in the order returned, so that the same query can be
  // repeated between evaluations.
  auto targets = [&] {
    std::vector<std::string> out;
    for (const auto& set : engine->PolicyExpressionsFor(types::PolicyType::ResourcePolicy, "t"))
      out.push_back(set.Target.Name);
    return out;
  };
  const std::vector<std::string> both = {"any", "del"};
  // Before and after evaluations that select by operation, and the other way round.
  EXPECT_EQ(targets(), both);
  // Create selects only "any". The engine keeps that selection, and the next query for expressions
  // must not be answered from it.
  const auto create = Meta(value::StringVal("create"));
  EXPECT_EQ(Addresses(engine->EvaluatePoliciesFor(trace::Context(), "t", value::EmptyObjectVal(),
                                                  {}, create, {})),
            (std::vector<std::string>{"resource_policy.t.any"}));
  EXPECT_EQ(targets(), both);
  // Without an operation the evaluation selects both policies, although the selection for create
  // was kept just before.
  EXPECT_EQ(Addresses(engine->EvaluatePoliciesFor(trace::Context(), "t", value::EmptyObjectVal(),
                                                  {}, value::EmptyObjectVal(), {})),
            (std::vector<std::string>{"resource_policy.t.any", "resource_policy.t.del"}));
}

TEST(EngineEvaluate, EachKindSelectsItsOwnPoliciesOfOneName) {
  // All three policies share the name "t", so only the kind tells their selections apart.
  auto engine = Build(testsupport::PolicyFiles(
      {{"p/a.policy.vyr",
        "resource_policy \"t\" \"r\" {\n}\nprovider_policy \"t\" \"p\" {\n}\n"
        "module_policy \"t\" \"m\" {\n}\n"}}));
  const value::TypedValue none = value::EmptyObjectVal();
  // Each kind twice, interleaved, so that a selection kept for one kind serves no other.
  for (int round = 0; round < 2; ++round) {
    // In the second round the selection may come from those kept in the first. If the kind were
    // missing from their key, the provider call would get the resource policy's address.
    EXPECT_EQ(Addresses(engine->EvaluatePoliciesFor(trace::Context(), "t", none, {}, none, {})),
              (std::vector<std::string>{"resource_policy.t.r"}));
    EXPECT_EQ(Addresses(engine->EvaluateProviderPoliciesFor(trace::Context(), "t", none, none, {})),
              (std::vector<std::string>{"provider_policy.t.p"}));
    EXPECT_EQ(Addresses(engine->EvaluateModulePoliciesFor(trace::Context(), "t", none, none, {})),
              (std::vector<std::string>{"module_policy.t.m"}));
  }
}

TEST(EngineEvaluate, PatternKeysAndTargets) {
  // Three policies whose labels all match "net_subnet": a prefix pattern, the exact name and a
  // bare star. They are in different files, so that targets can separate them.
  auto engine = Build(testsupport::PolicyFiles({
      {"policies/a.policy.vyr", "resource_policy \"net_*\" \"wild\" {\n}\n"},
      {"policies/ab.policy.vyr", "resource_policy \"net_subnet\" \"exact\" {\n}\n"},
      {"other/c.policy.vyr", "resource_policy \"*\" \"all\" {\n}\n"},
  }));
  // An empty list of targets means no restriction, not that nothing is selected.
  auto eval = [&](std::string_view type, std::vector<std::string> targets) {
    return engine->EvaluatePoliciesFor(trace::Context(), type, value::EmptyObjectVal(), {},
                                       value::EmptyObjectVal(), {},
                                       EvaluateOpts{.Targets = std::move(targets)});
  };
  EXPECT_EQ(Addresses(eval("net_subnet", {})),
            (std::vector<std::string>{"resource_policy.*.all", "resource_policy.net_*.wild",
                                      "resource_policy.net_subnet.exact"}));
  // "net_route" fits the star and the prefix pattern but not the exact label.
  EXPECT_EQ(Addresses(eval("net_route", {})),
            (std::vector<std::string>{"resource_policy.*.all", "resource_policy.net_*.wild"}));
  // "policies/a" is a text prefix of policies/ab.policy.vyr as well.
  EXPECT_EQ(
      Addresses(eval("net_subnet", {"policies/a"})),
      (std::vector<std::string>{"resource_policy.net_*.wild", "resource_policy.net_subnet.exact"}));
  // One target names a whole file and two match nothing. The good target is still evaluated, and
  // the bad ones are gathered into a single detail at the end.
  auto details = eval("net_subnet", {"nowhere/", "other/c.policy.vyr", "gone"});
  ASSERT_EQ(Addresses(details),
            (std::vector<std::string>{"resource_policy.*.all", "system.error"}));
  const PolicyEvaluationDetail& last = details.back();
  EXPECT_EQ(last.Result, EvaluateResult::Error);
  ASSERT_EQ(last.Diagnostics.size(), 2u);
  EXPECT_EQ(last.Diagnostics[0]->Summary, "Invalid policy target");
  EXPECT_EQ(last.Diagnostics[0]->Detail,
            "The target \"nowhere/\" does not match any policy file. Verify the path points to "
            "an existing policy file or a directory that contains one.");
  // The diagnostics follow the order of the targets: "nowhere/" first, then "gone", with the
  // matching target between them giving none.
  EXPECT_NE(last.Diagnostics[1]->Detail.find("\"gone\""), std::string::npos);
  // A wrong target is a fault of this evaluation, so it is marked Error and not SetupError, the
  // mark that `New` gives.
  EXPECT_EQ(diagnostics::EvaluateResultSingle(*last.Diagnostics[1]), EvaluateResult::Error);
}

TEST(EngineEvaluate, ProviderAttrsAndPriorAttrsStandIns) {
  // The resource policy is for update only and falls back to "none" when prior_attrs.tags cannot
  // be read, so its result shows what missing prior attributes turn into.
  auto engine = Build(testsupport::PolicyFiles(
      {{"p/a.policy.vyr",
        "provider_policy \"cloud\" \"n\" {\n  enforce {\n"
        "    condition = attrs.region == \"x\"\n  }\n}\n"
        "resource_policy \"t\" \"prior\" {\n  operations = [\"update\"]\n"
        "  enforce {\n    condition = core::try(prior_attrs.tags, \"none\") == \"none\"\n"
        "  }\n}\n"}}));
  auto provider = [&](value::TypedValue attrs, value::TypedValue meta) {
    auto d = engine->EvaluateProviderPoliciesFor(trace::Context(), "cloud", attrs, meta, {});
    EXPECT_EQ(d.size(), 1u);
    // If no detail came back, return a result that none of the checks below expects, so that they
    // fail instead of reading an empty list.
    return d.empty() ? EvaluateResult::SetupError : d[0].Result;
  };
  // Null attrs without an operation: unknown, so the policy cannot decide.
  EXPECT_EQ(provider(value::NullVal(value::ValueType::Dynamic()), value::EmptyObjectVal()),
            EvaluateResult::Unknown);
  EXPECT_EQ(provider(Val("{region = \"x\"}"), value::EmptyObjectVal()), EvaluateResult::Allow);
  EXPECT_EQ(provider(Val("{region = \"y\"}"), value::EmptyObjectVal()), EvaluateResult::Deny);

  // The prior attributes are an invalid value and no operation is given, so the update policy is
  // selected all the same.
  auto details = engine->EvaluatePoliciesFor(trace::Context(), "t", value::EmptyObjectVal(),
                                             value::TypedValue(), value::EmptyObjectVal(), {});
  ASSERT_EQ(details.size(), 1u);
  // The condition holds only if the fallback was taken. Prior attributes left unknown could not
  // have decided it.
  EXPECT_EQ(details[0].Result, EvaluateResult::Allow) << details[0].Diagnostics.Error();
}

// A node that always fails.
class FailingNode final
    : public runtime::framework::graph::ExecutableGraphNode<runtime::EvalNodeData> {
 public:
  std::string_view Kind() const override { return "Failing"; }
  std::optional<errors::Error> Execute(const trace::Context&,
                                       const runtime::EvalNodeData&) const override {
    // A plain error from a node means that the walk itself failed, unlike a policy that denies;
    // its text ends up in the system error.
    return errors::Error("boom");
  }
};

TEST(EngineEvaluate, AFailedNodeGivesOneSystemErrorAndStopsStartedPlugins) {
  auto launcher = std::make_shared<fake::FakeLauncher>();
  // Two policies match "t", but the failing nodes are tied to "n" only. The plugin is declared so
  // that there is something to stop when the walk fails.
  auto engine =
      Build(testsupport::PolicyFiles({{"p/a.policy.vyr",
                                       "policy {\n  plugins {\n    x = { source = \"x\" }\n  }\n}\n"
                                       "resource_policy \"t\" \"n\" {\n}\n"
                                       "resource_policy \"t\" \"m\" {\n}\n"}}),
            EngineOpts{.Launcher = launcher});
  runtime::EvalGraph* graph = testing::EngineGraph(*engine);
  ASSERT_NE(graph, nullptr);
  for (const char* key : {"bad1", "bad2"}) {
    // Both calls return an error when they fail, so having no value means success. Stopping here
    // keeps a badly planted node from being mistaken for a fault of the evaluation.
    ASSERT_FALSE(graph->AddNode(key, std::make_shared<FailingNode>()).has_value());
    ASSERT_FALSE(graph->Connect(key, "p/a.policy.vyr:resource_policy.t.n").has_value());
  }
  auto details = engine->EvaluatePoliciesFor(trace::Context(), "t", value::EmptyObjectVal(), {},
                                             value::EmptyObjectVal(), {});
  // "m" has no failing node, yet its detail is missing as well: a failed walk returns the system
  // error in place of all policy details.
  ASSERT_EQ(Addresses(details), (std::vector<std::string>{"system.error"}));
  EXPECT_EQ(details[0].Result, EvaluateResult::Error);
  // Both nodes' failures are reported, bad1 before bad2, so the first does not hide the second.
  ASSERT_EQ(details[0].Diagnostics.size(), 2u);
  EXPECT_EQ(details[0].Diagnostics[0]->Summary, "Failed to validate resource policies");
  // The text is made of the failed node's key and the error it returned.
  EXPECT_EQ(details[0].Diagnostics[0]->Detail,
            "A bug occurred within Orvane Policy while executing bad1, please report it: boom.");
  EXPECT_NE(details[0].Diagnostics[1]->Detail.find("executing bad2"), std::string::npos);
  // New started and stopped x once; the evaluation started it again and stopped it.
  EXPECT_EQ(launcher->Record().Started(), 2u);
  EXPECT_EQ(launcher->Record().Stopped(), 2u);
}

TEST(EngineEvaluate, AGraphChangedAfterAnEvaluationIsWalkedAsChanged) {
  // A policy without conditions is allowed, so any other result later on comes from the planted
  // node.
  auto engine =
      Build(testsupport::PolicyFiles({{"p/a.policy.vyr", "resource_policy \"t\" \"n\" {\n}\n"}}));
  auto evaluate = [&] {
    return engine->EvaluatePoliciesFor(trace::Context(), "t", value::EmptyObjectVal(), {},
                                       value::EmptyObjectVal(), {});
  };
  // Twice, so that the second walks the graph the first left behind.
  for (int i = 0; i < 2; ++i) {
    auto details = evaluate();
    ASSERT_EQ(Addresses(details), (std::vector<std::string>{"resource_policy.t.n"}));
    EXPECT_EQ(details[0].Result, EvaluateResult::Allow);
  }
  // Changes the graph inside the engine after its evaluations have kept a graph cut from it. The
  // selected keys stay the same, so those keys alone cannot show that the kept one is out of date.
  runtime::EvalGraph* graph = testing::EngineGraph(*engine);
  ASSERT_NE(graph, nullptr);
  ASSERT_FALSE(graph->AddNode("bad", std::make_shared<FailingNode>()).has_value());
  ASSERT_FALSE(graph->Connect("bad", "p/a.policy.vyr:resource_policy.t.n").has_value());
  auto details = evaluate();
  // Had the graph kept from the earlier rounds been walked again, the answer would still be Allow
  // for "n".
  ASSERT_EQ(Addresses(details), (std::vector<std::string>{"system.error"}));
  ASSERT_EQ(details[0].Diagnostics.size(), 1u);
  EXPECT_EQ(details[0].Diagnostics[0]->Detail,
            "A bug occurred within Orvane Policy while executing bad, please report it: boom.");
}

TEST(EngineEvaluate, PolicyExpressionsForSortsKeysAndTakesPatterns) {
  // The files are given with b before a, so the order expected below cannot simply be the order of
  // input. The policy "other" must not match "cloud".
  auto engine = Build(testsupport::PolicyFiles({
      {"p/b.policy.vyr", "provider_policy \"cloud\" \"z\" {\n  filter = true\n}\n"},
      {"p/a.policy.vyr",
       "provider_policy \"cl*\" \"y\" {\n  enforce {\n    condition = true\n"
       "    error_message = \"m\"\n  }\n}\nprovider_policy \"other\" \"x\" {\n}\n"},
  }));
  auto sets = engine->PolicyExpressionsFor(types::PolicyType::ProviderPolicy, "cloud");
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].File->Path, "p/a.policy.vyr");
  // The target carries the label as written in the file, the pattern "cl*", and not the name that
  // was asked for.
  EXPECT_EQ(sets[0].Target.Label, "cl*");
  // The condition and the error message count as one expression each; the policy in the other file
  // has only its filter.
  EXPECT_EQ(sets[0].Expressions.size(), 2u);
  EXPECT_EQ(sets[1].File->Path, "p/b.policy.vyr");
  EXPECT_EQ(sets[1].Target.Name, "z");
  EXPECT_EQ(sets[1].Expressions.size(), 1u);
  // The same name asked for as another kind finds nothing.
  EXPECT_TRUE(engine->PolicyExpressionsFor(types::PolicyType::ResourcePolicy, "cloud").empty());
}

// Each detail as its address, result and diagnostics.
std::vector<std::string> Rendered(const std::vector<PolicyEvaluationDetail>& details) {
  // Putting the diagnostics into the line lets one comparison cover them as well, so a difference
  // in wording or order shows up as a difference in text.
  std::vector<std::string> out;
  for (const auto& d : details) {
    std::string line = d.Address + " " + std::string(types::String(d.Result));
    for (const auto& diag : d.Diagnostics) line += " | " + diag->Error();
    out.push_back(std::move(line));
  }
  return out;
}

TEST(EngineEvaluate, AnEvaluationThatKeepsNoPolicyGraphsGivesTheSameDetails) {
  // Each policy takes another path. "a" reads a set local through its own local, "b" passes its
  // filter and then adds 1 to text that is not a number, and "c" puts the attribute into its
  // message.
  auto engine = Build(testsupport::PolicyFiles(
      {{"p/a.policy.vyr",
        "locals {\n  want = \"x\"\n}\n"
        "resource_policy \"t\" \"a\" {\n  locals {\n    own = local.want\n  }\n"
        "  enforce {\n    condition = attrs.v == local.own\n"
        "    error_message = \"not ${local.own}\"\n  }\n}\n"
        "resource_policy \"t\" \"b\" {\n  filter = attrs.v != \"\"\n"
        "  enforce {\n    condition = attrs.v + 1 > 0\n  }\n}\n"
        "resource_policy \"t\" \"c\" {\n  enforce {\n    condition = attrs.v == \"y\"\n"
        "    error_message = \"v is ${attrs.v}\"\n  }\n}\n"}}));
  ASSERT_TRUE(engine);
  auto run = [&](bool keep, const char* v) {
    // Apart from the value of `v`, `KeepPolicyGraphs` is the only thing that differs between runs,
    // so a difference in the output for one value is due to it.
    EvaluateOpts opts;
    opts.KeepPolicyGraphs = keep;
    return Rendered(engine->EvaluatePoliciesFor(trace::Context(), "t",
                                                Val(std::string("{v = \"") + v + "\"}"), {},
                                                value::EmptyObjectVal(), {}, opts));
  };
  // "x" satisfies policy "a" and "z" does not, while "c" fails for both. The second value also
  // runs after graphs may have been kept for the first, and must not get its answers.
  for (const char* v : {"x", "z"}) {
    SCOPED_TRACE(v);
    // The first run for a value keeps nothing and serves as the reference. Then both settings
    // alternate, so each is also tried after a run that kept graphs.
    const std::vector<std::string> own = run(false, v);
    // One line per policy at least; without this, empty lists would compare equal below.
    ASSERT_GE(own.size(), 3u);
    EXPECT_EQ(run(true, v), own);
    EXPECT_EQ(run(false, v), own);
    EXPECT_EQ(run(true, v), own);
  }
}

TEST(EngineEvaluate, EightThreadsGetTheSameDetails) {
  // With v = "x", "a" holds through the set's local. "b" passes its filter and then fails its
  // condition, so the two expected results differ and a mix-up between policies would be seen.
  auto engine = Build(
      testsupport::PolicyFiles({{"p/a.policy.vyr",
                                 "locals {\n  want = \"x\"\n}\n"
                                 "resource_policy \"t\" \"a\" {\n  enforce {\n"
                                 "    condition = attrs.v == local.want\n  }\n}\n"
                                 "resource_policy \"t\" \"b\" {\n  filter = attrs.v != \"\"\n"
                                 "  enforce {\n    condition = attrs.v == \"y\"\n  }\n}\n"}}));
  const value::TypedValue attrs = Val("{v = \"x\"}");
  // All threads share this one engine and the same attributes, with no lock around the call: an
  // engine must allow evaluations at the same time.
  auto run = [&] {
    return engine->EvaluatePoliciesFor(trace::Context(), "t", attrs, {}, value::EmptyObjectVal(),
                                       {});
  };
  // Computed before the threads start and only read by them, so it needs no lock.
  const auto want = run();
  ASSERT_EQ(want.size(), 2u);
  std::vector<std::vector<std::string>> seen(8);
  // One counter per thread. Different elements of a vector of int may be written at the same time,
  // which would not hold for a vector of bool, whose elements share storage.
  std::vector<int> same(8, 0);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 100; ++i) {
          auto got = run();
          // The sizes are compared first, and the loop runs only if they agree, so that `want[k]`
          // stays in range.
          bool eq = got.size() == want.size();
          for (std::size_t k = 0; eq && k < got.size(); ++k) {
            eq = got[k].Address == want[k].Address && got[k].Result == want[k].Result &&
                 got[k].EnforceResults.size() == want[k].EnforceResults.size();
          }
          // Threads only count their matches; the checks are made after joining, which gives one
          // message per thread instead of up to 100.
          same[t] += eq ? 1 : 0;
        }
      });
    }
    // Joining makes the counters visible here and has to happen before the vector goes, because
    // destroying a thread that can still be joined ends the program.
    for (auto& th : threads) th.join();
  }
  for (int t = 0; t < 8; ++t) EXPECT_EQ(same[t], 100) << "thread " << t;
  // Pins the reference itself. Otherwise the threads could all agree on a wrong answer.
  EXPECT_EQ(want[0].Result, EvaluateResult::Allow);
  EXPECT_EQ(want[1].Result, EvaluateResult::Deny);
}

}  // namespace
}  // namespace ovpolicy::policy
