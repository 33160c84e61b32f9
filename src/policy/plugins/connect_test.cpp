/*
 * Runs the connection code against real processes of a test plugin, whose behaviour is set by a
 * JSON scenario. The tests cover a working call, failures while connecting and during setup,
 * cancellation, a crash, and which failed calls still carry a value. Several compare the number of
 * child processes before and after, read from `/proc`, to show that none is left behind.
 */
#include "policy/plugins/connect.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testsupport/temp_dir.h"
#include "value/value.h"

namespace ovpolicy::policy::plugins {
namespace {

namespace fs = std::filesystem;

// The processes whose parent is this one (zombies included).
int Children() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    // Entries without a readable `stat` line, and processes that vanish during the scan, are
    // passed over. The `self` entry has one, but it names this process, whose parent is another.
    if (!std::getline(stat, line)) continue;
    // The command name stands in parentheses and may itself contain spaces and parentheses, so the
    // last ")" marks its end. In "42 (a) b) S 7", skipping two characters from there leaves "S 7":
    // the state, then the parent's id.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid()) ++n;
  }
  return n;
}

// A directory holding scenarios; each plugin runs the test plugin with one of them.
class ConnectTest : public ::testing::Test {
 protected:
  // The variable belongs to the whole test process and would otherwise carry over into the next
  // test.
  void TearDown() override { ::unsetenv("OVPOLICY_TESTPLUGIN_SCENARIO"); }
  // Points the test plugin at `json` (the child inherits the environment).
  void Scenario(const std::string& json) {
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // plugin can read it. A scenario has to be set before the plugin starts, because the child
    // gets its environment at launch.
    std::ofstream(dir + "/scenario.json") << json;
    ::setenv("OVPOLICY_TESTPLUGIN_SCENARIO", (dir + "/scenario.json").c_str(), 1);
  }
  // Must stay declared before `dir`, which is initialised from it.
  testsupport::TempDir tmp_{"policy_plugins_connect-"};
  const std::string dir = tmp_.Path();
};

TEST_F(ConnectTest, SetupListAndCall) {
  Scenario(R"({"functions": {"echo": {"parameters": [{"name": "a", "type": "string"}],
                                      "return_type": "string", "description": "echoes"}}})");
  // The qualified name is needed: inside a fixture, a bare `Setup` would find a member of
  // `testing::Test`.
  SetupResult r = plugins::Setup(trace::Context(), "p", OVPOLICY_TESTPLUGIN);
  ASSERT_FALSE(r.Diags.HasErrors()) << r.Diags.Error();
  ASSERT_NE(r.Plugin, nullptr);
  ListFunctionsResult list = r.Plugin->ListFunctions(trace::Context());
  EXPECT_TRUE(list.Diags.empty());
  ASSERT_EQ(list.Functions.count("echo"), 1u);
  EXPECT_EQ(list.Functions.at("echo").Description, "echoes");
  std::vector<value::ValueType> params = {value::ValueType::String()};
  std::vector<value::TypedValue> args = {value::StringVal("hello")};
  auto v = r.Plugin->ExecuteFunction(trace::Context(), "echo", value::ValueType::String(), params,
                                     std::nullopt, args);
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(v->AsString(), "hello");
  r.Plugin->Stop();
  // The client object outlives its process; a call on it after `Stop` must come back as an error.
  auto after = r.Plugin->ExecuteFunction(trace::Context(), "echo", value::ValueType::String(),
                                         params, std::nullopt, args);
  EXPECT_FALSE(after);
}

TEST_F(ConnectTest, SetupFailureCarriesAllTheStderrAndLeavesNoProcess) {
  Scenario(R"({"stderr": "starting\n", "setup_stderr": "cannot read config\n",
               "setup_error": {"code": 9, "message": "not configured"}})");
  int idle = Children();
  // Connecting succeeds because this scenario fails only in setup. The first half shows that the
  // count notices a running plugin and that `Stop` also reaps it, since a zombie would still be
  // counted.
  ClientConnectResult conn = Connect(trace::Context(), "p", OVPOLICY_TESTPLUGIN);
  ASSERT_FALSE(conn.Err) << conn.Err->Message();
  EXPECT_EQ(Children(), idle + 1);
  conn.Client->Stop();
  EXPECT_EQ(Children(), idle);

  int before = Children();
  SetupResult r = plugins::Setup(trace::Context(), "p", OVPOLICY_TESTPLUGIN);
  // No `Stop` is called here: the failed setup must have ended the process by the time it returns.
  EXPECT_EQ(Children(), before);
  ASSERT_EQ(r.Plugin, nullptr);
  ASSERT_EQ(r.Diags.size(), 1u);
  EXPECT_EQ(r.Diags[0]->Summary, "Plugin setup error");
  // Status code 9 is shown by its name, FAILED_PRECONDITION. The text must hold both the line
  // written at the start and the one written during setup, in that order.
  EXPECT_EQ(r.Diags[0]->Detail,
            "Error setting up plugin \"p\": gRPC status FAILED_PRECONDITION: not "
            "configured.\n\nThe plugin wrote the following to stderr, please include it in any bug "
            "reports filed:\n\nstarting\ncannot read config\n");
}

TEST_F(ConnectTest, StoppingTheContextEndsTheProcess) {
  Scenario(R"({"functions": {"echo": {"return_type": "string"}}})");
  int idle = Children();
  trace::Cancellable c = trace::Context().WithCancel();
  ClientConnectResult conn = Connect(c.Ctx, "p", OVPOLICY_TESTPLUGIN);
  ASSERT_FALSE(conn.Err) << conn.Err->Message();
  EXPECT_EQ(Children(), idle + 1);
  c.Cancel();
  // There is no waiting or retrying, so `Cancel` must have ended and reaped the process before it
  // returns.
  EXPECT_EQ(Children(), idle);
  // A fresh context is used, so the failure comes from the stopped plugin and not from a cancelled
  // context on the call itself.
  auto v = conn.Client->ExecuteFunction(trace::Context(), "echo", value::ValueType::String(), {},
                                        std::nullopt, {});
  EXPECT_FALSE(v);
}

TEST_F(ConnectTest, MissingExecutable) {
  // The path points into the test's own new directory, so no such file can exist.
  SetupResult r = plugins::Setup(trace::Context(), "gone", dir + "/no-such-plugin");
  ASSERT_EQ(r.Plugin, nullptr);
  ASSERT_EQ(r.Diags.size(), 1u);
  EXPECT_EQ(r.Diags[0]->Summary, "Plugin connection error");
  const std::string& d = r.Diags[0]->Detail;
  // `rfind` with position 0 tests only the start of the text, which leaves the host's own wording
  // after it open.
  EXPECT_EQ(d.rfind("Error connecting to plugin \"gone\": failed to create client: ", 0), 0u) << d;
  EXPECT_EQ(d.back(), '.') << d;  // nothing on standard error: no suffix
}

TEST_F(ConnectTest, ACrashMidCallIsTheCallsError) {
  Scenario(R"({"functions": {"boom": {"impl": "crash", "return_type": "string"}}})");
  SetupResult r = plugins::Setup(trace::Context(), "p", OVPOLICY_TESTPLUGIN);
  ASSERT_NE(r.Plugin, nullptr) << r.Diags.Error();
  auto v = r.Plugin->ExecuteFunction(trace::Context(), "boom", value::ValueType::String(), {},
                                     std::nullopt, {});
  // The result tests false because it holds an error, yet `->` still reaches the value kept beside
  // that error.
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Message().rfind("gRPC status UNAVAILABLE", 0), 0u) << v.error().Message();
  // The call was sent: a null of the return type comes with the error.
  EXPECT_TRUE(v->IsNull());
  EXPECT_TRUE(v->Type() == value::ValueType::String());
  // The process has already crashed, so this also checks that stopping such a plugin causes no
  // trouble.
  r.Plugin->Stop();
}

// Which failures still give a value: a failed call gives a null of the return type; a call
// refused before sending, or a result that cannot be read, gives no value.
TEST_F(ConnectTest, AFailedCallGivesANullOfTheReturnTypeOnlyOnceSent) {
  // One function for each outcome: "fail" is sent and answers with status 13, shown as INTERNAL;
  // "bad" answers with a result that cannot be read as its return type; "one" declares a single
  // parameter but is called with two arguments.
  Scenario(R"({"functions": {
      "fail": {"impl": "status", "status": {"code": 13, "message": "boom"}, "return_type": ["list", "number"]},
      "bad": {"impl": "fixed", "result": "c1", "return_type": "string"},
      "one": {"parameters": [{"name": "a", "type": "string"}], "return_type": "string"}}})");
  SetupResult r = plugins::Setup(trace::Context(), "p", OVPOLICY_TESTPLUGIN);
  ASSERT_NE(r.Plugin, nullptr) << r.Diags.Error();
  const value::ValueType numbers = value::ValueType::List(value::ValueType::Number());
  const std::vector<value::ValueType> one = {value::ValueType::String()};
  const std::vector<value::TypedValue> two = {value::StringVal("a"), value::StringVal("b")};

  auto failed = r.Plugin->ExecuteFunction(trace::Context(), "fail", numbers, {}, std::nullopt, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "gRPC status INTERNAL: boom");
  EXPECT_TRUE(failed->IsNull());
  // The null has the full return type, a list of numbers, and not just some untyped null.
  EXPECT_TRUE(failed->Type() == numbers);

  auto unread = r.Plugin->ExecuteFunction(trace::Context(), "bad", value::ValueType::String(), {},
                                          std::nullopt, {});
  ASSERT_FALSE(unread);
  // The plugin did answer here, but the result is the empty value and not a null string, so a
  // caller can tell this from a call that failed in the plugin.
  EXPECT_TRUE(unread->IsNoValue()) << unread.error().Message();

  auto many = r.Plugin->ExecuteFunction(trace::Context(), "one", value::ValueType::String(), one,
                                        std::nullopt, two);
  ASSERT_FALSE(many);
  // The message has no gRPC status in front, unlike the one for "fail": the call is refused on
  // this side.
  EXPECT_EQ(many.error().Message(), "too many arguments");
  EXPECT_TRUE(many->IsNoValue());
  r.Plugin->Stop();
}

}  // namespace
}  // namespace ovpolicy::policy::plugins
