/*
 * Checks the launcher's contract, the wording of its errors, and the fakes that stand in for real
 * plugins. RawLauncher feeds chosen results into Setup, while FakeLauncher takes scripts by plugin
 * name. Fake plugins report their stops and calls to a shared FakeRecord, which the tests read
 * after using the plugin.
 */
#include "policy/plugins/launcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "policy/plugins/pluginstest/fake_launcher.h"
#include "trace/recording_tracer.h"
#include "value/value.h"

namespace ovpolicy::policy::plugins {
namespace {

using pluginstest::FakeLauncher;
using pluginstest::FakePlugin;
using pluginstest::FakePluginScript;
using pluginstest::FakeRecord;
using pluginstest::SetupFailure;

// The first name holds a quote, which has to appear escaped inside the quoted name. Its empty
// stderr must leave the detail ending at the full stop; the second error's two lines must follow
// the introduction unchanged.
TEST(PluginErrorTest, DetailsNameThePluginAndQuoteItsStderr) {
  auto conn = PluginConnectionError("p\"q", "exec: no such file", "");
  EXPECT_EQ(conn->Severity, vyr::DiagError);
  EXPECT_EQ(conn->Summary, "Plugin connection error");
  EXPECT_EQ(conn->Detail, "Error connecting to plugin \"p\\\"q\": exec: no such file.");
  auto setup = PluginSetupError("p", "bad handshake", "line 1\nline 2");
  EXPECT_EQ(setup->Summary, "Plugin setup error");
  EXPECT_EQ(setup->Detail,
            "Error setting up plugin \"p\": bad handshake.\n\nThe plugin wrote the following to "
            "stderr, please include it in any bug reports filed:\n\nline 1\nline 2");
}

// A launcher that returns whatever it was told to, to check what `Setup` makes of it.
class RawLauncher final : public PluginLauncher {
 public:
  // Returned by copy, so it stays set until a test assigns the next result.
  SetupResult Give;

 protected:
  SetupResult DoSetup(const trace::Context&, std::string_view, std::string_view) override {
    return Give;
  }
};

TEST(PluginLauncherTest, GivesAPluginExactlyWhenThereIsNoError) {
  auto record = std::make_shared<FakeRecord>();
  auto plugin = std::make_shared<FakePlugin>("p", FakePluginScript{}, record);
  RawLauncher launcher;

  // A warning is no error, so Setup must hand the plugin through and keep the one diagnostic.
  launcher.Give = {plugin, {vyr::MakeDiagnostic(vyr::DiagWarning, "w", "")}};
  SetupResult ok = launcher.Setup(trace::Context(), "p", "./p");
  EXPECT_EQ(ok.Plugin, plugin);
  EXPECT_EQ(ok.Diags.size(), 1u);

  // A plugin beside an error is stopped and withheld.
  launcher.Give = {plugin, {PluginSetupError("p", "boom", "")}};
  SetupResult failed = launcher.Setup(trace::Context(), "p", "./p");
  EXPECT_EQ(failed.Plugin, nullptr);
  // The test's own pointer keeps the plugin alive after Setup has dropped its reference, so its
  // state can still be read.
  EXPECT_TRUE(plugin->IsStopped());
  EXPECT_EQ(record->Stopped(), 1u);

  // Neither a plugin nor an error is a connection error.
  launcher.Give = {};
  SetupResult none = launcher.Setup(trace::Context(), "p", "./p");
  EXPECT_EQ(none.Plugin, nullptr);
  ASSERT_EQ(none.Diags.size(), 1u);
  EXPECT_EQ(none.Diags[0]->Summary, "Plugin connection error");
}

// The script makes setup fail, so one span shows both the attributes, compared in the order Setup
// sets them, and the recorded error. The result is discarded because the trace is what matters
// here.
TEST(PluginLauncherTest, SetupSpanNamesThePluginAndPath) {
  trace::RecordingTracer tracer;
  FakeLauncher launcher;
  launcher.Script("bad", FakePluginScript{{}, SetupFailure{false, "refused", ""}});
  (void)launcher.Setup(trace::Context().WithTracer(&tracer), "bad", "/set/bad");
  auto spans = tracer.Spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].Name, "policy.plugin.setup");
  EXPECT_EQ(spans[0].Attributes,
            (std::vector<trace::Attribute>{{"policy.plugin.name", std::string("bad")},
                                           {"policy.plugin.path", std::string("/set/bad")}}));
  EXPECT_TRUE(spans[0].Error.has_value());
}

// Plugins keeps no flag of its own: the second Stop calls both plugins again, and the count stays
// at 2 instead of 4 because a plugin acts on its first Stop alone. Stopping also leaves the
// entries in the map, so "a" is still found.
TEST(PluginsTest, StopStopsEveryPluginOnce) {
  auto record = std::make_shared<FakeRecord>();
  Plugins started;
  started.Set("a", std::make_shared<FakePlugin>("a", FakePluginScript{}, record));
  started.Set("b", std::make_shared<FakePlugin>("b", FakePluginScript{}, record));
  started.Stop();
  started.Stop();
  EXPECT_EQ(record->Stopped(), 2u);
  EXPECT_EQ(started.Get("c"), nullptr);
  EXPECT_NE(started.Get("a"), nullptr);
}

TEST(FakePluginTest, CallRulesAndScriptedResults) {
  auto record = std::make_shared<FakeRecord>();
  FakePluginScript script;
  script.Functions["echo"] = {Function{}, pluginstest::Echo{}};
  script.Functions["fixed"] = {Function{}, pluginstest::Fixed{value::NumberIntVal(7)}};
  script.Functions["fail"] = {Function{}, pluginstest::Fail{"no"}};
  FakePlugin p("p", script, record);
  const value::ValueType str = value::ValueType::String();
  const std::vector<value::ValueType> one{str};
  const std::vector<value::TypedValue> arg{value::StringVal("a")};
  const std::vector<value::TypedValue> two{value::StringVal("a"), value::StringVal("b")};

  auto echoed = p.ExecuteFunction(trace::Context(), "echo", str, one, std::nullopt, arg);
  ASSERT_TRUE(echoed.ok());
  EXPECT_TRUE(echoed->RawEquals(value::StringVal("a")));
  auto fixed = p.ExecuteFunction(trace::Context(), "fixed", str, {}, std::nullopt, {});
  ASSERT_TRUE(fixed.ok());
  EXPECT_TRUE(fixed->RawEquals(value::StringVal("7")));  // read back as the return type
  auto failed = p.ExecuteFunction(trace::Context(), "fail", str, {}, std::nullopt, {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "no");
  EXPECT_TRUE(failed->IsNull() && failed->Type() == str);  // as a call the plugin failed gives
  // One positional type and no variadic type leave the second argument without a type, so the call
  // is refused. The same arguments pass below once a variadic type is given.
  auto many = p.ExecuteFunction(trace::Context(), "echo", str, one, std::nullopt, two);
  ASSERT_FALSE(many.ok());
  EXPECT_EQ(many.error().Message(), "too many arguments");
  auto variadic = p.ExecuteFunction(trace::Context(), "echo", str, one, str, two);
  EXPECT_TRUE(variadic.ok());
  // The four are echo, fixed, fail and the variadic echo; a call that the script fails still
  // counts.
  EXPECT_EQ(record->Calls().size(), 4u);  // the refused call never reached the plugin
  EXPECT_EQ(p.ListFunctions(trace::Context()).Functions.size(), 3u);
}

}  // namespace
}  // namespace ovpolicy::policy::plugins
