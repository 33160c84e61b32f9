/*
 * Drives the command framework through its public calls and compares exit codes, errors and
 * complete output texts. Mock commands record whether and how they were run, buffers stand in for
 * the two writers, and file descriptors are redirected where the framework writes to them
 * directly. Since a CLI scans its arguments once, each scenario builds a new one, often reusing
 * the command table of an earlier fixture. Tests that switch completion on also control COMP_LINE,
 * because a request found there takes precedence over the arguments.
 */
#include "cli/cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "cli/help.h"
#include "cli/mock_command.h"

namespace ovpolicy::cli {
namespace {

// Appends every write, so a test sees the joined text and not the single calls.
class BufferWriter : public Writer {
 public:
  void Write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

// Captures what the code under test writes to a file descriptor (standard error by default).
class StderrCapture {
 public:
  explicit StderrCapture(int target = 2) : target_(target) {
    char tmpl[] = "/tmp/cli_test_stderr.XXXXXX";
    // mkstemp replaces the X characters in place, which is why the path is copied only afterwards.
    fd_ = ::mkstemp(tmpl);
    path_ = tmpl;
    // Keeps the original descriptor open under another number, so that Release can put it back.
    saved_ = ::dup(target_);
    ::dup2(fd_, target_);
  }
  ~StderrCapture() { Release(); }
  // Restores the descriptor, then reads the file back and removes it. A second call returns the
  // same text, because saved_ is -1 by then; that also lets the destructor call it after a test
  // already did.
  std::string Release() {
    if (saved_ < 0) return text_;
    ::dup2(saved_, target_);
    ::close(saved_);
    saved_ = -1;
    ::lseek(fd_, 0, SEEK_SET);
    // The rewind above is needed because fd_ shares its offset with the redirected descriptor,
    // which stands at the end of what was written.
    char buf[4096];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
      text_.append(buf, static_cast<std::size_t>(n));
    ::close(fd_);
    ::unlink(path_.c_str());
    return text_;
  }

 private:
  int target_, fd_ = -1, saved_ = -1;
  std::string path_, text_;
};

// Holds on to every mock by name, so a test can inspect RunCalled and RunArgs after the framework
// has finished with the command.
struct Mocks {
  std::map<std::string, std::shared_ptr<MockCommand>> made;

  // The returned factory hands out the same object on each call, which is what makes the recorded
  // run visible through made. An empty synopsis turns into "does " and the name.
  CommandFactory Factory(const std::string& name, std::string synopsis = "", int result = 0) {
    auto m = std::make_shared<MockCommand>();
    m->HelpText = "help of " + name;
    m->SynopsisText = synopsis.empty() ? "does " + name : synopsis;
    m->RunResult = result;
    made[name] = m;
    return [m] { return errors::Result<CommandPtr>(CommandPtr(m)); };
  }
};

CommandFactory Failing(const std::string& why) {
  return [why] { return errors::Result<CommandPtr>(errors::Error(why)); };
}

// A CLI with a name and separate buffers for help and errors. It must stay where it was built,
// since the CLI keeps pointers to the fixture's own buffers.
struct Fixture {
  Mocks mocks;
  BufferWriter out, err;
  CLI c;
  Fixture() {
    c.Name = "app";
    c.HelpWriter = &out;
    c.ErrorWriter = &err;
  }
};

TEST(CliScan, FlatTable) {
  struct Case {
    std::vector<std::string> args;
    std::string sub;
    std::vector<std::string> subArgs;
    bool help, version;
  };
  // The pairs show how position matters: "-v" counts as the version flag before "foo" but is a
  // plain argument after it, while "-h" counts in both places unless "--" comes first. Empty
  // arguments are skipped before the name and kept after it. The name " foo " stays untrimmed,
  // because only table names are trimmed.
  const Case cases[] = {
      {{"foo", "-v"}, "foo", {"-v"}, false, false},
      {{"-v", "foo"}, "foo", {}, false, true},
      {{"foo", "-h"}, "foo", {"-h"}, true, false},
      {{"--", "foo"}, "", {}, false, false},
      {{"foo", "--", "-h"}, "foo", {"--", "-h"}, false, false},
      {{"", "foo", "x"}, "foo", {"x"}, false, false},
      {{"--x", "foo"}, "foo", {}, false, false},
      {{"foo", "", "x"}, "foo", {"", "x"}, false, false},
      {{" foo "}, " foo ", {}, false, false},
      {{"-help", "--version"}, "", {}, true, true},
  };
  for (const Case& tc : cases) {
    Fixture f;
    f.c.Commands = {{"foo", f.mocks.Factory("foo")}};
    f.c.Args = tc.args;
    // The first query triggers the scan and the next three read its stored result.
    EXPECT_EQ(f.c.Subcommand(), tc.sub) << tc.args[0];
    EXPECT_EQ(f.c.SubcommandArgs(), tc.subArgs) << tc.args[0];
    EXPECT_EQ(f.c.IsHelp(), tc.help) << tc.args[0];
    EXPECT_EQ(f.c.IsVersion(), tc.version) << tc.args[0];
  }
}

TEST(CliRun, CommandGetsItsArgumentsAndResult) {
  Fixture f;
  // The result 42 differs from the framework's own codes, so it can only have come from the
  // command.
  f.c.Commands = {{"foo", f.mocks.Factory("foo", "", 42)}};
  f.c.Args = {"foo", "-v", "bar"};
  const RunResult r = f.c.Run();
  EXPECT_EQ(r.ExitCode, 42);
  EXPECT_FALSE(r.Err);
  EXPECT_TRUE(f.mocks.made["foo"]->RunCalled);
  EXPECT_EQ(f.mocks.made["foo"]->RunArgs, (std::vector<std::string>{"-v", "bar"}));
}

TEST(CliRun, ShowHelpResultPrintsHelpOnErrorWriter) {
  Fixture f;
  // The special result is translated to exit code 1, with the help on the error writer and nothing
  // on the help writer.
  f.c.Commands = {{"foo", f.mocks.Factory("foo", "", ShowHelpResult)}};
  f.c.Args = {"foo"};
  EXPECT_EQ(f.c.Run().ExitCode, 1);
  EXPECT_EQ(f.err.text, "help of foo\n");
  EXPECT_EQ(f.out.text, "");
}

TEST(CliRun, NestedNamesPlaceholdersAndListing) {
  Fixture f;
  // "deep a b" comes without its parents, so the framework has to add "deep" and "deep a".
  f.c.Commands = {{"foo", f.mocks.Factory("foo")},
                  {"foo bar", f.mocks.Factory("foo bar", "bars")},
                  {"foo zipzap", f.mocks.Factory("foo zipzap", "zips")},
                  {"foo bar baz", f.mocks.Factory("foo bar baz")},
                  {"deep a b", f.mocks.Factory("deep a b", "abs")}};
  f.c.Args = {"foo", "bar", "x", "-h"};
  EXPECT_EQ(f.c.Subcommand(), "foo bar");
  EXPECT_EQ(f.c.SubcommandArgs(), (std::vector<std::string>{"x", "-h"}));
  EXPECT_EQ(f.c.Run().ExitCode, 0);
  // The help flag follows the argument "x" and still counts. Only "baz" is listed, as the one
  // direct child of "foo bar".
  EXPECT_EQ(f.out.text, "help of foo bar\n\nSubcommands:\n    baz    does foo bar baz\n");

  Fixture g;  // sub-commands aligned on the longest full name; grandchildren left out
  g.c.Commands = f.c.Commands;
  g.c.Args = {"foo", "--help"};
  EXPECT_EQ(g.c.Run().ExitCode, 0);
  // "foo bar" is 3 characters shorter than "foo zipzap", so "bar" is followed by 3 spaces of
  // padding and the 4 that separate the columns.
  EXPECT_EQ(g.out.text, "help of foo\n\nSubcommands:\n    bar       bars\n    zipzap    zips\n");

  Fixture h;  // "deep" and "deep a" are placeholders that show their help and end with 1
  h.c.Commands = f.c.Commands;
  h.c.Args = {"deep"};
  EXPECT_EQ(h.c.Run().ExitCode, 1);
  // The placeholder for "deep a" has no synopsis, so its row ends in the separating spaces.
  EXPECT_EQ(h.err.text,
            "This command is accessed by using one of the subcommands below.\n\nSubcommands:\n"
            "    a    \n");

  Fixture k;  // an unknown word under a parent: the parent's children are listed
  k.c.Commands = f.c.Commands;
  k.c.Args = {"foo", "nosuch"};
  EXPECT_EQ(k.c.Subcommand(), "foo");  // longest key at a word boundary
  Fixture m;
  m.c.Commands = f.c.Commands;
  m.c.Args = {"foo", "bar", "bazz"};  // the longest key "foo bar baz" ends inside a word
  EXPECT_EQ(m.c.Subcommand(), "foo");
  EXPECT_EQ(m.c.SubcommandArgs(), (std::vector<std::string>{"bar", "bazz"}));
  Fixture n;  // a key that ends inside a word does not count: the single argument stays
  n.c.Commands = {{"foo", n.mocks.Factory("foo")}, {"foo ba", n.mocks.Factory("foo ba")}};
  n.c.Args = {"foo", "bar"};
  EXPECT_EQ(n.c.Subcommand(), "foo");
  Fixture p;  // an argument with a space cannot be a command name
  p.c.Commands = f.c.Commands;
  p.c.Args = {"foo bar"};
  EXPECT_EQ(p.c.Subcommand(), "");
  EXPECT_EQ(p.c.Run().ExitCode, 127);
  // With no name found, the top level is listed: "deep" appears through its placeholder, and names
  // of several words are left out.
  EXPECT_EQ(p.err.text,
            "Usage: app [--version] [--help] <command> [<args>]\n\nAvailable commands are:\n"
            "    deep    \n    foo     does foo\n\n");
}

TEST(CliRun, HiddenCommandsRunButAreNotListed) {
  Fixture f;
  f.c.Commands = {{"foo", f.mocks.Factory("foo")}, {"secret", f.mocks.Factory("secret")}};
  f.c.HiddenCommands = {"secret"};
  f.c.Args = {"-h"};
  EXPECT_EQ(f.c.Run().ExitCode, 0);
  EXPECT_EQ(f.out.text,
            "Usage: app [--version] [--help] <command> [<args>]\n\nAvailable commands are:\n"
            "    foo    does foo\n\n");
  Fixture g;
  g.c.Commands = f.c.Commands;
  g.c.HiddenCommands = {"secret"};
  g.c.Args = {"secret", "x"};
  EXPECT_EQ(g.c.Run().ExitCode, 0);
  // The run is recorded in the mocks of f, because g took over the factories of f.
  EXPECT_TRUE(f.mocks.made["secret"]->RunCalled);
}

TEST(CliRun, DefaultCommandTakesMisplacedFlags) {
  Fixture f;
  f.c.Commands = {{"", f.mocks.Factory("default")}, {"foo", f.mocks.Factory("foo")}};
  f.c.Args = {"-x", "--y=1"};
  EXPECT_EQ(f.c.Run().ExitCode, 0);
  EXPECT_TRUE(f.mocks.made["default"]->RunCalled);
  // Both flags reach the default command in their original order instead of being reported as
  // misplaced.
  EXPECT_EQ(f.mocks.made["default"]->RunArgs, (std::vector<std::string>{"-x", "--y=1"}));
  EXPECT_FALSE(f.mocks.made["foo"]->RunCalled);

  Fixture g;  // a named command still wins, and flags before it are misplaced
  g.c.Commands = {{"", g.mocks.Factory("default")}, {"foo", g.mocks.Factory("foo")}};
  g.c.Args = {"-x", "foo"};
  EXPECT_EQ(g.c.Run().ExitCode, 1);
  EXPECT_FALSE(g.mocks.made["foo"]->RunCalled);
  EXPECT_EQ(g.err.text,
            "Invalid flags before the subcommand. If these flags are for\nthe subcommand, please "
            "put them after the subcommand.\n\nhelp of foo\n");
}

TEST(CliRun, FailingFactory) {
  Fixture f;
  f.c.Commands = {{"bad", Failing("cannot build")}, {"foo", f.mocks.Factory("foo")}};
  f.c.Args = {"bad"};
  const RunResult r = f.c.Run();
  EXPECT_EQ(r.ExitCode, 1);
  // Stops the test here if there is no error, since the next line dereferences it.
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->Message(), "cannot build");

  Fixture g;  // in the listing: left out, with a log line on standard error
  g.c.Commands = {{"bad", Failing("cannot build")}, {"foo", g.mocks.Factory("foo")}};
  g.c.Args = {"--help"};
  // The top-level listing reports a failed factory through the log on descriptor 2, not through
  // ErrorWriter, so a buffer would miss it.
  StderrCapture cap;
  EXPECT_EQ(g.c.Run().ExitCode, 0);
  const std::string logged = cap.Release();
  EXPECT_EQ(g.out.text,
            "Usage: app [--version] [--help] <command> [<args>]\n\nAvailable commands are:\n"
            "    foo    does foo\n\n");
  // The prefix "YYYY/MM/DD hh:mm:ss " has 10 + 1 + 8 + 1 = 20 characters. The size is asserted
  // first because the substr calls below throw when the text is too short.
  ASSERT_EQ(logged.size(),
            20 + std::string("[ERR] cli: Command 'bad' failed to load: cannot build\n").size())
      << logged;
  // Checks only the separators at offsets 4, 7, 10, 13, 16 and 19, as the digits depend on the
  // clock.
  EXPECT_EQ(logged.substr(4, 1) + logged.substr(7, 1) + logged.substr(10, 1) +
                logged.substr(13, 1) + logged.substr(16, 1) + logged.substr(19, 1),
            "// :: ");
  EXPECT_EQ(logged.substr(20), "[ERR] cli: Command 'bad' failed to load: cannot build\n");

  Fixture h;  // among sub-commands: "Error instantiating" on the error writer
  h.c.Commands = {{"foo", h.mocks.Factory("foo")},
                  {"foo bad", Failing("broken")},
                  {"foo ok", h.mocks.Factory("foo ok")}};
  h.c.Args = {"foo", "-h"};
  EXPECT_EQ(h.c.Run().ExitCode, 0);
  // The message ends without a newline, as the framework writes it.
  EXPECT_EQ(h.err.text, "Error instantiating \"foo bad\": broken");
  // aligned on the longest name of all children, the failing one included
  EXPECT_EQ(h.out.text, "help of foo\n\nSubcommands:\n    ok     does foo ok\n");
}

TEST(CliRun, AutocompleteNeedsName) {
  ::unsetenv("COMP_LINE");
  // COMP_LINE is removed first, since a completion request would be answered before the name is
  // checked.
  Fixture f;
  f.c.Name = "";
  f.c.Autocomplete = true;
  f.c.Commands = {{"foo", f.mocks.Factory("foo")}};
  // No install flag is given: the missing name alone stops the ordinary command.
  f.c.Args = {"foo"};
  const RunResult r = f.c.Run();
  EXPECT_EQ(r.ExitCode, 1);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->Message(),
            "internal error: CLI.Name must be specified for autocomplete to work");
  EXPECT_FALSE(f.mocks.made["foo"]->RunCalled);
}

// Records the calls in order as one string, so a case can also prove that nothing was called; only
// Install can be told to fail.
class FakeInstaller : public Installer {
 public:
  std::optional<errors::Error> Install(std::string_view cmd) override {
    calls += "install " + std::string(cmd) + ";";
    return fail ? std::optional<errors::Error>(errors::Error("no")) : std::nullopt;
  }
  std::optional<errors::Error> Uninstall(std::string_view cmd) override {
    calls += "uninstall " + std::string(cmd) + ";";
    return std::nullopt;
  }
  std::string calls;
  bool fail = false;
};

TEST(CliRun, InstallFlagsCallTheInstaller) {
  ::unsetenv("COMP_LINE");
  struct Case {
    std::vector<std::string> args;
    std::string install, uninstall;  // custom flag names
    bool fail;
    std::string calls;
    int code;
  };
  // The uninstall flag works after a command name as well, and "foo" is then not run. Giving both
  // flags ends with 1 before the installer is reached. With "--inst" the custom name replaces the
  // default one.
  const Case cases[] = {
      {{"-autocomplete-install"}, "", "", false, "install app;", 0},
      {{"foo", "--autocomplete-uninstall"}, "", "", false, "uninstall app;", 0},
      {{"--autocomplete-install"}, "", "", true, "install app;", 1},
      {{"-autocomplete-install", "-autocomplete-uninstall"}, "", "", false, "", 1},
      {{"--inst"}, "inst", "uninst", false, "install app;", 0},
      {{"---autocomplete-install"}, "", "", false, "", 127},  // not the flag: misplaced, no command
  };
  for (const Case& tc : cases) {
    Fixture f;
    // The test keeps its own shared pointer, so the recorded calls can be read after the run.
    auto inst = std::make_shared<FakeInstaller>();
    inst->fail = tc.fail;
    f.c.AutocompleteInstaller = inst;
    f.c.Autocomplete = true;
    f.c.AutocompleteInstall = tc.install;
    f.c.AutocompleteUninstall = tc.uninstall;
    f.c.Commands = {{"foo", f.mocks.Factory("foo")}};
    f.c.Args = tc.args;
    const RunResult r = f.c.Run();
    EXPECT_EQ(inst->calls, tc.calls) << tc.args[0];
    EXPECT_EQ(r.ExitCode, tc.code) << tc.args[0];
    EXPECT_FALSE(f.mocks.made["foo"]->RunCalled);
  }
}

// Inherits both interfaces, so the framework's dynamic_cast from Command finds the template.
class TemplatedCommand : public MockCommand, public CommandHelpTemplate {
 public:
  std::string HelpTemplate() override { return tpl; }
  std::string tpl;
};

TEST(CliRun, CustomAndBrokenHelpTemplates) {
  struct Case {
    std::string tpl;
    std::string out, err;
  };
  // The first two cases show that a final newline is added only when missing. An unknown field
  // renders as "<no value>". Parse errors replace the help on the help writer, whereas an error
  // during rendering goes to the error writer.
  const Case cases[] = {
      {"{{.Name}} {{.SubcommandName}}: {{.Help}}", "app foo: the help\n", ""},
      {"{{.Help}}\n", "the help\n", ""},
      {"{{if .Help}}yes{{else}}no{{end}} {{.Nope}}", "yes <no value>\n", ""},
      {"{{.Help",
       "Internal error! Failed to parse command help template: template: root:1: "
       "unclosed action\n",
       ""},
      {"{{range .Help}}x{{end}}", "",
       "Internal error rendering help: template: root:1: range "
       "can't iterate over string"},
      {"{{if}}",
       "Internal error! Failed to parse command help template: template: root:1: "
       "missing value for if\n",
       ""},
  };
  for (const Case& tc : cases) {
    Fixture f;
    auto cmd = std::make_shared<TemplatedCommand>();
    cmd->HelpText = "the help";
    cmd->tpl = tc.tpl;
    f.c.Commands = {{"foo", [cmd] { return errors::Result<CommandPtr>(CommandPtr(cmd)); }}};
    f.c.Args = {"foo", "-h"};
    // Help that was asked for ends with 0, even when its template is broken.
    EXPECT_EQ(f.c.Run().ExitCode, 0);
    EXPECT_EQ(f.out.text, tc.out) << tc.tpl;
    EXPECT_EQ(f.err.text, tc.err) << tc.tpl;
  }
}

TEST(CliRun, VersionNeedsText) {
  Fixture f;
  f.c.Commands = {{"foo", f.mocks.Factory("foo")}};
  f.c.Args = {"-v"};
  // The scan still takes "-v" out of the arguments, so no command name remains and the lookup
  // fails with 127.
  EXPECT_EQ(f.c.Run().ExitCode, 127);  // no version text: the flag has no effect
  Fixture g;
  g.c.Version = "1.2";
  g.c.Commands = {{"foo", g.mocks.Factory("foo")}};
  // With a version text, the flag wins over the command that follows it.
  g.c.Args = {"-v", "foo"};
  EXPECT_EQ(g.c.Run().ExitCode, 0);
  EXPECT_EQ(g.out.text, "1.2\n");
  EXPECT_FALSE(g.mocks.made["foo"]->RunCalled);
}

// Neither name nor writers are set, so the usage line says "app" and the help arrives on standard
// error, which has to be captured at descriptor level.
TEST(CliRun, DefaultsForWritersAndHelp) {
  CLI c;
  c.Commands = {
      {"foo", [] { return errors::Result<CommandPtr>(std::make_shared<MockCommand>()); }}};
  c.Args = {"-h"};
  StderrCapture cap;
  EXPECT_EQ(c.Run().ExitCode, 0);
  EXPECT_EQ(cap.Release(),
            "Usage: app [--version] [--help] <command> [<args>]\n\nAvailable commands are:\n"
            "    foo    \n\n");
}

// Offers two arguments and one flag of its own, so the tests can tell command completions from
// sub-command words and global flags.
class CompletingCommand : public MockCommand, public CommandAutocomplete {
 public:
  complete::Predictor AutocompleteArgs() override {
    return [](const complete::Args&) { return std::vector<std::string>{"arg1", "arg2"}; };
  }
  complete::Flags AutocompleteFlags() override { return {{"-deep", nullptr}}; }
};

// Sets the completion request for one scope; the destructor clears it, so later tests do not
// inherit it.
struct CompLine {
  explicit CompLine(const char* line) { ::setenv("COMP_LINE", line, 1); }
  ~CompLine() { ::unsetenv("COMP_LINE"); }
};

// Counts factory calls to show that switching completion on costs nothing on an ordinary run: the
// version text is printed and the count stays 0.
TEST(CliAutocomplete, NoRequestBuildsNoTree) {
  ::unsetenv("COMP_LINE");
  int calls = 0;
  CLI c;
  BufferWriter out;
  c.Name = "app";
  c.Version = "1";
  c.HelpWriter = &out;
  c.Autocomplete = true;
  c.Commands = {{"foo", [&calls] {
                   ++calls;
                   return errors::Result<CommandPtr>(std::make_shared<MockCommand>());
                 }}};
  c.Args = {"-v"};
  EXPECT_EQ(c.Run().ExitCode, 0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(out.text, "1\n");
}

TEST(CliAutocomplete, TreeFromTheTable) {
  struct Case {
    const char* line;
    bool noDefaultFlags;
    std::string want;
  };
  // At the root the hidden commands and the default command are missing. Default flags appear only
  // there, while "-g" is offered for "foo" too. After "foo " the sub-command comes before the
  // command's own arguments, and "foo sub" has nothing to offer because its mock does not
  // implement completion.
  const Case cases[] = {
      {"app ", false, "bar\nfoo\n"},
      {"app -", false, "-autocomplete-install\n-autocomplete-uninstall\n-help\n-version\n-g\n"},
      {"app -", true, "-g\n"},
      {"app foo ", false, "sub\narg1\narg2\n"},
      {"app foo -", false, "-deep\n-g\n"},
      {"app foo sub ", false, ""},
  };
  for (const Case& tc : cases) {
    CompLine env(tc.line);
    Mocks mocks;
    CLI c;
    c.Name = "app";
    c.Autocomplete = true;
    c.AutocompleteNoDefaultFlags = tc.noDefaultFlags;
    c.AutocompleteGlobalFlags = {{"-g", nullptr}};
    auto completing = std::make_shared<CompletingCommand>();
    c.Commands = {
        {"foo", [completing] { return errors::Result<CommandPtr>(CommandPtr(completing)); }},
        {"foo sub", mocks.Factory("foo sub")},
        {"bar", mocks.Factory("bar")},
        {"hidden", mocks.Factory("hidden")},
        {"", mocks.Factory("default")},
        {"broken", Failing("no")}};
    c.HiddenCommands = {"hidden", "broken"};
    // Names a command that could run; the request from the environment is answered instead, which
    // the RunCalled check below confirms.
    c.Args = {"foo"};
    // Candidates go straight to descriptor 1 and bypass HelpWriter, so standard output is captured
    // here.
    StderrCapture cap(1);
    const RunResult r = c.Run();
    EXPECT_EQ(cap.Release(), tc.want) << tc.line;
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_FALSE(completing->RunCalled);
  }
}
}  // namespace
}  // namespace ovpolicy::cli
