/*
 * Runs Command over policy and test files written to a temporary directory, then compares its exit
 * code and captured text with exact expectations. The fixture makes that directory the current one
 * and gives the command streams over two files, which Out and Err read back after Run. Tests that
 * get as far as schema resolution replace ResolveSchemas with a stub set before Run. The plugin
 * tests count child processes before and after a run, so a plugin left running shows up as a
 * difference.
 */
#include "test/command.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "casetest/ov/plugin_fixture.h"
#include "testsupport/temp_dir.h"

namespace ovpolicy::test {
namespace {

namespace fs = std::filesystem;

using casetest::ChildProcesses;

std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A working directory of its own with the command's output captured in files.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests that call Run without flags depend on this, because the policies and tests directories
    // both default to the current path.
    cwd_ = std::make_unique<testsupport::ScopedChdir>(root_.string());
    ASSERT_TRUE(cwd_->ok());
    outFd_ = ::open((root_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    errFd_ = ::open((root_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(outFd_, 0);
    ASSERT_GE(errFd_, 0);
    streams_ = std::make_unique<meta::streams::Streams>(meta::streams::Stream(outFd_, {}, 200),
                                                        meta::streams::Stream(errFd_, {}, 200),
                                                        meta::streams::ColorFormatter{});
  }
  // Members are destroyed only after TearDown, so dropping cwd_ here ends the directory change
  // while tmp_ still exists. If SetUp stopped early, a descriptor may still be -1, and close then
  // merely fails with EBADF.
  void TearDown() override {
    cwd_.reset();
    ::close(outFd_);
    ::close(errFd_);
  }

  void Write(const std::string& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << text;
  }
  // Copies the built test plugin to `rel` under the root. copy_file carries the permission bits
  // over, so the copy stays executable.
  void InstallPlugin(const std::string& rel) {
    fs::create_directories((root_ / rel).parent_path());
    fs::copy_file(OVPOLICY_TESTPLUGIN, root_ / rel, fs::copy_options::overwrite_existing);
  }
  // Standard output without its colour sequences.
  std::string Out() const {
    const std::string raw = ReadAll(root_ / "stdout");
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // The inner loop stops on the closing `m` and the outer increment steps over it, so
      // "\x1b[31mError" becomes "Error". A sequence without an `m` drops the rest of the text.
      if (raw[i] == '\x1b') {
        while (i < raw.size() && raw[i] != 'm') ++i;
        continue;
      }
      out += raw[i];
    }
    return out;
  }
  // Colour sequences stay in, because the tests compare whole diagnostic boxes including their
  // colours.
  std::string Err() const { return ReadAll(root_ / "stderr"); }

  // The declaration order matters: root_ is initialised from tmp_, and cwd_, declared later, is
  // destroyed before tmp_.
  testsupport::TempDir tmp_{"ovpolicy-test-command-"};
  const fs::path root_ = tmp_.Path();
  std::unique_ptr<testsupport::ScopedChdir> cwd_;
  int outFd_ = -1, errFd_ = -1;
  std::unique_ptr<meta::streams::Streams> streams_;
};

// The source is a relative path, so each test installs the plugin beside the test file:
// t/plug/demo for t/a.policytest.vyr, plug/demo for a file in the root.
constexpr const char* kPluginTest = R"(policytest {
  plugins {
    demo = { source = "./plug/demo" }
  }
}
module "./m" "one" {}
)";

constexpr const char* kModulePolicy = R"(module_policy "./m" "a" {
  enforce {
    condition = true
  }
}
)";

TEST_F(CommandTest, APluginNamedWithoutPoliciesIsStartedAndStopped) {
  Write("t/a.policytest.vyr", kPluginTest);
  InstallPlugin("t/plug/demo");
  // The directory exists but stays empty: there is no policy to test, while the test file still
  // declares a plugin.
  fs::create_directories(root_ / "p");
  const int before = ChildProcesses();
  Command cmd(*streams_);
  EXPECT_EQ(cmd.Run({"--policies=p", "--tests=t"}), 0) << Err();
  EXPECT_EQ(Out(), "No policies to test found within p.\n");
  EXPECT_EQ(ChildProcesses(), before);
}

TEST_F(CommandTest, ADecodingErrorStopsTheRunAndEveryPlugin) {
  Write("a.policytest.vyr", kPluginTest);
  // One label where a resource needs two, so this file fails to decode while a.policytest.vyr,
  // which declares the plugin, is valid.
  Write("b.policytest.vyr", "resource \"t\" {\n}\n");
  Write("main.policy.vyr", kModulePolicy);
  InstallPlugin("plug/demo");
  const int before = ChildProcesses();
  Command cmd(*streams_);
  EXPECT_EQ(cmd.Run({}), 1);
  EXPECT_EQ(Out(), "Failure! Failed to read Orvane Policy files and tests.\n");
  EXPECT_EQ(
      Err(),
      "\x1b[31m\u2577\x1b[0m\n"
      "\x1b[31m\u2502\x1b[0m \x1b[31m\x1b[1mError: \x1b[0m\x1b[1mMissing name for resource\x1b[0m\n"
      "\x1b[31m\u2502\x1b[0m\n"
      "\x1b[31m\u2502\x1b[0m   on b.policytest.vyr line 1, in resource \"t\":\n"
      "\x1b[31m\u2502\x1b[0m    1: resource \"t\" \x1b[4m{\x1b[0m\n"
      "\x1b[31m\u2502\x1b[0m\n"
      "\x1b[31m\u2502\x1b[0m All resource blocks must have 2 labels (type, name).\n"
      "\x1b[31m\u2575\x1b[0m\n");
  EXPECT_EQ(ChildProcesses(), before);
}

TEST_F(CommandTest, SchemaResolutionFailuresGiveTheirLines) {
  Write("main.policy.vyr", kModulePolicy);
  Write("a.policytest.vyr", "module \"./m\" \"one\" {}\n");
  // The line follows what resolution says failed, not the diagnostics' text.
  const struct {
    // The first two cases differ in summary but share the flag and so the line; the third clears
    // the flag and gets the other line.
    const char* summary;
    bool invalidDeclarations;
    const char* line;
  } cases[] = {
      {"Invalid provider source", true,
       "Failure! Conflicting or invalid required_providers declarations, so not executing "
       "tests.\n"},
      {"Ambiguous provider type in required_providers", true,
       "Failure! Conflicting or invalid required_providers declarations, so not executing "
       "tests.\n"},
      {"Failed to install provider", false,
       "Failure! Could not load provider schemas, so not executing tests.\n"},
  };
  for (const auto& c : cases) {
    // Both calls are needed: truncating does not move the descriptor's offset, so without the seek
    // the next case would write after a gap of zero bytes.
    ASSERT_EQ(::ftruncate(outFd_, 0), 0);
    ASSERT_EQ(::lseek(outFd_, 0, SEEK_SET), 0);
    int calls = 0;
    Command cmd(*streams_);
    cmd.ResolveSchemas = [&](const trace::Context&, const policy::PolicySets& sets,
                             const std::function<void(int)>& progress) {
      ++calls;
      EXPECT_EQ(sets.size(), 1u);
      // The count in the expected "Acquiring schemas for 2 provider(s)" line comes from this call,
      // not from the files, which declare no providers.
      progress(2);
      validate::ResolveResult r;
      r.Diags.Append(vyr::MakeDiagnostic(vyr::DiagError, c.summary, "d"));
      r.InvalidDeclarations = c.invalidDeclarations;
      return r;
    };
    EXPECT_EQ(cmd.Run({}), 1) << c.summary;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Out(), "Acquiring schemas for 2 provider(s) declared in required_providers...\n" +
                         std::string(c.line))
        << c.summary;
  }
}

TEST_F(CommandTest, AModuleOnlyRunWithoutSchemasPasses) {
  Write("main.policy.vyr", kModulePolicy);
  Write("a.policytest.vyr", "module \"./m\" \"one\" {\n  attrs = { x = 1 }\n}\n");
  Command cmd(*streams_);
  // The stub reports no progress and returns no diagnostics, so the output has no "Acquiring
  // schemas" line and the run goes on to the module.
  cmd.ResolveSchemas = [](const trace::Context&, const policy::PolicySets&,
                          const std::function<void(int)>&) { return validate::ResolveResult{}; };
  EXPECT_EQ(cmd.Run({}), 0) << Err();
  // `module../m` is "module." followed by the source "./m", not a path to a parent directory.
  EXPECT_EQ(Out(),
            " # a.policytest.vyr... running\n"
            "   # module../m... running\n"
            "   # module../m... pass\n"
            " # a.policytest.vyr... pass\n");
}

TEST_F(CommandTest, EngineDiagnosticsArePrintedOnce) {
  // Only one label again, this time in a policy file, so the failure has its own line on standard
  // output.
  Write("main.policy.vyr",
        "resource_policy \"t_a\" {\n  enforce {\n    condition = true\n  }\n}\n");
  Write("a.policytest.vyr", "module \"./m\" \"one\" {}\n");
  Command cmd(*streams_);
  EXPECT_EQ(cmd.Run({}), 1);
  EXPECT_EQ(Out(), "Failure! Failed to create Orvane Policy test context.\n");
  // One box, whole.
  EXPECT_EQ(Err(),
            "\x1b[31m\u2577\x1b[0m\n"
            "\x1b[31m\u2502\x1b[0m \x1b[31m\x1b[1mError: \x1b[0m\x1b[1mMissing name for "
            "resource_policy\x1b[0m\n"
            "\x1b[31m\u2502\x1b[0m\n"
            "\x1b[31m\u2502\x1b[0m   on main.policy.vyr line 1, in resource_policy \"t_a\":\n"
            "\x1b[31m\u2502\x1b[0m    1: resource_policy \"t_a\" \x1b[4m{\x1b[0m\n"
            "\x1b[31m\u2502\x1b[0m\n"
            "\x1b[31m\u2502\x1b[0m All resource_policy blocks must have 2 labels (type, name).\n"
            "\x1b[31m\u2575\x1b[0m\n");
}

TEST_F(CommandTest, ParseFlags) {
  Command cmd(*streams_);
  const ParsedFlags defaults = cmd.ParseFlags({});
  EXPECT_TRUE(defaults.Diags.empty());
  EXPECT_EQ(defaults.Flags.Policies, fs::current_path().string());
  EXPECT_EQ(defaults.Flags.Tests, defaults.Flags.Policies);
  EXPECT_EQ(defaults.Flags.EvaluationStage, "");

  // Mixes one and two dashes, and values given after `=` or as the next argument. In `--input=a=1`
  // the first `=` ends the flag name and the second ends the input name.
  const ParsedFlags set =
      cmd.ParseFlags({"-policies", "p", "--tests=t", "--evaluation-stage", "setup", "--input=a=1",
                      "--input-file=f.vyr", "rest", "--x"});
  EXPECT_TRUE(set.Diags.empty());
  EXPECT_EQ(set.Flags.Policies, "p");
  EXPECT_EQ(set.Flags.Tests, "t");
  EXPECT_EQ(set.Flags.EvaluationStage, "setup");
  ASSERT_EQ(set.Flags.Inputs->Values.Items().size(), 1u);
  EXPECT_EQ(set.Flags.Inputs->Values.Items()[0].first, "a");
  EXPECT_EQ(set.Flags.Inputs->Files.Paths(), std::vector<std::string>{"f.vyr"});
  // Flag parsing ends at the first plain argument, so `--x` is kept as an argument instead of
  // failing as `--nope` does below.
  EXPECT_EQ(set.Args, (std::vector<std::string>{"rest", "--x"}));

  const ParsedFlags bad = cmd.ParseFlags({"--nope"});
  ASSERT_EQ(bad.Diags.size(), 1u);
  EXPECT_EQ(bad.Diags[0]->Summary, "Failed to parse flags");
  EXPECT_EQ(bad.Diags[0]->Severity, vyr::DiagError);
}

TEST_F(CommandTest, HelpHasSeventeenLines) {
  Command cmd(*streams_);
  const std::string help = cmd.Help();
  // Sixteen newlines with none at either end make seventeen lines.
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 16);
  EXPECT_NE(help.front(), '\n');
  EXPECT_NE(help.back(), '\n');
  EXPECT_EQ(cmd.Synopsis(), "Test Orvane Policy files.");
}

}  // namespace
}  // namespace ovpolicy::test
