/*
 * Tests reading a test directory and starting its plugins, with real files in a temporary
 * directory but no real plugin processes. A scripted connector stands in for the plugin host: each
 * test writes its files, scripts outcomes by resolved path, runs `ReadTestDirectory`, and then
 * compares the logged connections, the diagnostics and the surviving plugins. The connector's
 * `running` counter links the two sides, as clients raise it when created and lower it when
 * stopped. A test that starts plugins must therefore end with it back at 0.
 */
#include "meta/parse/test_directory.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"
#include "value/value.h"

namespace ovpolicy::meta::parse {
namespace {

namespace fs = std::filesystem;
namespace pp = policy::plugins;

// A connector that records each connection and plays the outcome its script gives by path.
class ScriptedConnector : public pp::PluginConnector {
 public:
  // A default `Outcome` means success throughout. `connectError` is looked at first; when it is
  // set no client exists, so `setupError` has no effect.
  struct Outcome {
    std::optional<std::string> connectError;
    std::optional<std::string> setupError;
    std::string stderrBefore;  // captured by the time Connect returns
    std::string stderrLate;    // written during Setup, seen only once stopped
  };

  class Client : public pp::ConnectedPlugin {
   public:
    // Holds a reference to the connector's counter, so the connector must still exist when the
    // client is stopped.
    Client(Outcome o, std::atomic<int>& running) : o_(std::move(o)), running_(running) {
      ++running_;
    }
    std::optional<errors::Error> Setup(const trace::Context&) const override {
      if (o_.setupError) return errors::Error(*o_.setupError);
      return std::nullopt;
    }
    std::string StderrText() const override {
      // Text written late shows up only after `Stop`, so code that asks for it earlier would lose
      // it.
      return stopped_ ? o_.stderrBefore + o_.stderrLate : o_.stderrBefore;
    }
    void Stop() const override {
      // `exchange` lets only the first `Stop` lower the counter, however often it is called.
      if (!stopped_.exchange(true)) --running_;
    }
    pp::CallResult ExecuteFunction(const trace::Context&, std::string_view,
                                   const value::ValueType& t, std::span<const value::ValueType>,
                                   const std::optional<value::ValueType>&,
                                   std::span<const value::TypedValue>) const override {
      return value::NullVal(t);
    }
    pp::ListFunctionsResult ListFunctions(const trace::Context&) const override { return {}; }

   private:
    Outcome o_;
    std::atomic<int>& running_;
    mutable std::atomic<bool> stopped_{false};
  };

  pp::ConnectResult Connect(const trace::Context&, std::string_view name,
                            std::string_view path) override {
    // Logged before the outcome is chosen, so failed attempts are in `calls` too.
    calls.push_back(std::string(name) + " " + std::string(path));
    // A path without a script entry succeeds. Testing with `count` first keeps `operator[]` from
    // adding entries.
    Outcome o = script.count(std::string(path)) ? script[std::string(path)] : Outcome{};
    if (o.connectError) return {nullptr, o.stderrBefore, errors::Error(*o.connectError)};
    return {std::make_shared<Client>(o, running), o.stderrBefore, std::nullopt};
  }

  std::map<std::string, Outcome> script;
  std::vector<std::string> calls;
  std::atomic<int> running{0};
};

class TestDirectoryTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of this statement, so the file is complete when
    // `Write` returns.
    std::ofstream(root + "/" + name) << content;
  }
  // Flattens each diagnostic to "Summary | Detail" and puts "<DIR>" for the temporary directory,
  // whose path the expected texts cannot contain.
  static std::vector<std::string> Lines(const vyr::Diagnostics& diags, const std::string& root) {
    std::vector<std::string> out;
    for (const auto& d : diags) {
      std::string line = d->Summary + " | " + d->Detail;
      for (std::size_t at; (at = line.find(root)) != std::string::npos;)
        line.replace(at, root.size(), "<DIR>");
      out.push_back(line);
    }
    return out;
  }
  testsupport::TempDir tmp_{"meta_parse_testdir-"};
  // Must stay below `tmp_`: members are initialised in declaration order, and this one reads it.
  const std::string root = tmp_.Path();
};

// An empty directory is a success: `Readable` is true and there are no diagnostics, unlike the
// missing one below.
TEST_F(TestDirectoryTest, EmptyDirectory) {
  vyr::vyrparse::Parser parser;
  ScriptedConnector c;
  TestDirectoryResult r = ReadTestDirectory(root, parser, c);
  EXPECT_TRUE(r.Readable);
  EXPECT_TRUE(r.Files.empty());
  EXPECT_TRUE(r.Plugins.All().empty());
  EXPECT_TRUE(r.Diags.empty());
}

TEST_F(TestDirectoryTest, MissingDirectory) {
  vyr::vyrparse::Parser parser;
  ScriptedConnector c;
  TestDirectoryResult r = ReadTestDirectory(root + "/nope", parser, c);
  EXPECT_FALSE(r.Readable);
  ASSERT_EQ(r.Diags.size(), 1u);
  EXPECT_EQ(r.Diags[0]->Summary, "Failed to read directory");
}

TEST_F(TestDirectoryTest, SourcesJoinedSharedAndDuplicated) {
  // This file comes first in path order, so its sources for `rel` and `dup` are the ones that
  // count.
  Write("a.policytest.vyr",
        "policytest {\n  plugins {\n    rel = { source = \"bin/../p\" }\n"
        "    abs = { source = \"/opt/x/../plug\" }\n    dup = { source = \"./d1\" }\n"
        "  }\n}\n");
  // `rel` resolves to the same path as in the first file and is shared, while `dup` resolves to
  // "d2" instead of "d1" and is refused.
  Write("b.policytest.vyr",
        "policytest {\n  plugins {\n    rel = { source = \"p\" }\n"
        "    dup = { source = \"./d2\" }\n  }\n}\n");
  // Names no plugins; its "skip" value is there to make decoding fail.
  Write("c.policytest.json", "{\"resource\": {\"t\": {\"n\": {\"skip\": \"no\"}}}}\n");
  vyr::vyrparse::Parser parser;
  ScriptedConnector c;
  TestDirectoryResult r = ReadTestDirectory(root, parser, c);
  EXPECT_TRUE(r.Readable);
  ASSERT_EQ(r.Files.size(), 3u);  // the file that fails to decode is kept
  // Names in name order within a file; each plugin is connected once.
  std::vector<std::string> wantCalls = {"abs /opt/x/../plug", "dup " + root + "/d1",
                                        "rel " + root + "/p"};
  // The first file declares rel, abs, dup, yet the calls are sorted. The second file adds none,
  // since both of its names are already known.
  EXPECT_EQ(c.calls, wantCalls);
  // The decoder's diagnostics come first, then those of starting the plugins.
  std::vector<std::string> got = Lines(r.Diags, root);
  ASSERT_EQ(got.size(), 2u) << ::testing::PrintToString(got);
  // Compares just the first 24 characters, the summary and the separator, and leaves the decoder's
  // detail open.
  EXPECT_EQ(got[0].substr(0, 24), "Unsuitable value type | ");
  EXPECT_EQ(got[1],
            "Duplicate source definition for plugin | The plugin dup already exists in "
            "<DIR>/a.policytest.vyr and has a different source.");
  // The conflict over `dup` does not remove it: the plugin started from the first source stays.
  EXPECT_EQ(r.Plugins.All().size(), 3u);
  EXPECT_EQ(c.running.load(), 3);
  r.Plugins.Stop();
  EXPECT_EQ(c.running.load(), 0);
}

TEST_F(TestDirectoryTest, FailuresCarryStderrAndStopTheProcess) {
  Write("a.policytest.vyr",
        "policytest {\n  plugins {\n    bad = { source = \"./bad\" }\n"
        "    gone = { source = \"./gone\" }\n    quiet = { source = \"./quiet\" }\n"
        "    fine = { source = \"./fine\" }\n  }\n}\n");
  ScriptedConnector c;
  // The fields are connect error, setup error, early stderr and late stderr, in that order.
  c.script[root + "/bad"] = {std::nullopt, "rpc error: boom", "early\n", "late\n"};
  c.script[root + "/gone"] = {"failed to create client: exec: no such file", std::nullopt, "", ""};
  c.script[root + "/quiet"] = {std::nullopt, "nope", "", ""};
  vyr::vyrparse::Parser parser;
  TestDirectoryResult r = ReadTestDirectory(root, parser, c);
  // Ordered by plugin name, not by declaration. "late" in the first message proves that the client
  // was stopped before its stderr was read, and `quiet`, which wrote nothing, gets no stderr
  // section.
  std::vector<std::string> want = {
      "Plugin setup error | Error setting up plugin \"bad\": rpc error: boom.\n\nThe plugin wrote "
      "the following to stderr, please include it in any bug reports filed:\n\nearly\nlate\n",
      "Plugin connection error | Error connecting to plugin \"gone\": failed to create client: "
      "exec: no such file.",
      "Plugin setup error | Error setting up plugin \"quiet\": nope.",
  };
  EXPECT_EQ(Lines(r.Diags, root), want);
  ASSERT_EQ(r.Plugins.All().size(), 1u);
  EXPECT_NE(r.Plugins.Get("fine"), nullptr);
  // `gone` never had a client, while `bad` and `quiet` each raised and lowered the counter, so
  // `fine` alone remains.
  EXPECT_EQ(c.running.load(), 1);  // the failed set-ups were stopped
  r.Plugins.Stop();
  EXPECT_EQ(c.running.load(), 0);
}

}  // namespace
}  // namespace ovpolicy::meta::parse
