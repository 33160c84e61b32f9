// Mode test-dir: builds a tree of real files, installs the test policy plugin where the tree
// says, reads the test directory there (starting the plugins its files name) and prints the
// running plugins, the diagnostics and how many plugin processes started and still run.
#include <filesystem>
#include <string>
#include <vector>

#include "casetest/mode.h"
#include "casetest/ov/home_tree.h"
#include "casetest/ov/plugin_fixture.h"
#include "casetest/ov/temp_dir.h"
#include "casetest/output_text.h"
#include "casetest/print.h"
#include "meta/parse/test_directory.h"
#include "policy/plugins/connect.h"
#include "vyr/vyrparse/parser.h"

namespace ovpolicy::casetest {
namespace {

namespace fs = std::filesystem;
namespace pp = policy::plugins;

// Counts the processes it started (connections that gave a client).
class CountingConnector final : public pp::PluginConnector {
 public:
  // The path is recorded even when the connection fails, while the count rises only for a result
  // with a client. A second connection under the same name replaces the recorded path.
  pp::ConnectResult Connect(const trace::Context& ctx, std::string_view name,
                            std::string_view path) override {
    pp::ConnectResult r = inner_.Connect(ctx, name, path);
    if (r.Client) ++started;
    sources[std::string(name)] = std::string(path);
    return r;
  }
  int started = 0;
  std::map<std::string, std::string> sources;

 private:
  pp::ProcessConnector inner_;
};

ModeResult RunTestDir(const CaseFile& file) {
  ModeResult res;
  std::string dir = ".";
  // The last dir= wins and any other argument ends the run; "dir=sub" leaves "sub" after its
  // four-character prefix.
  for (const std::string& arg : file.args) {
    if (arg.rfind("dir=", 0) != 0) {
      res.error = "mode \"test-dir\" takes only dir=SUB, not \"" + arg + "\"";
      return res;
    }
    dir = arg.substr(4);
  }
  EnteredTempDir tmp;
  if (tmp.error()) {
    res.error = *tmp.error();
    return res;
  }
  // The read below gets `dir` as written while `abs` is built from this root, so a relative `dir`
  // names the same place only with the root as current directory.
  const std::string root = tmp.root();
  std::vector<Placeholder> placeholders = {{root, "<TMP>"}};
  std::vector<std::string> plugins;
  const Section* tree = file.Find("tree");
  if (tree != nullptr) {
    // PluginHeaders runs before MakeTree and is handed `plugins`, which InstallPlugins then takes.
    // Without a tree section that list stays empty.
    if (auto err = MakeTree(root, PluginHeaders(tree->content, plugins), placeholders)) {
      res.error = *err;
      return res;
    }
  }
  if (auto err = InstallPlugins(OVPOLICY_TESTPLUGIN, root, plugins)) {
    res.error = *err;
    return res;
  }
  // Normalising "/t/a" joined with "." gives "/t/a/", so the trailing slash is cut for the
  // placeholder to match the bare directory too. The size test keeps "/" itself.
  std::string abs = (fs::path(root) / dir).lexically_normal().string();
  while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
  // Goes before the root's entry because this path begins with the root: replaced the other way
  // round, a path in SUB would read "<TMP>/SUB".
  placeholders.insert(placeholders.begin(), Placeholder{abs, "<DIR>"});

  // Children that already exist are subtracted from both later counts.
  int before = ChildProcesses();
  vyr::vyrparse::Parser parser;
  CountingConnector connector;
  std::vector<std::string> running, diags, processes;
  {
    StderrCapture capture(root);
    meta::parse::TestDirectoryResult read = meta::parse::ReadTestDirectory(dir, parser, connector);
    for (const auto& [name, plugin] : read.Plugins.All()) {
      running.push_back(ExpectationLine(name + " " + connector.sources[name] + " running", placeholders));
    }
    for (const std::string& line : FormatDiagnostics(read.Diags)) {
      diags.push_back(ApplyPlaceholders(line, placeholders));
    }
    // Counted before and after Stop, so the second line shows whether stopping ended the
    // processes: two plugins that end properly give "started 2, running 2" and "0 running".
    processes.push_back("started " + std::to_string(connector.started) + ", running " +
                        std::to_string(ChildProcesses() - before));
    read.Plugins.Stop();
    processes.push_back(std::to_string(ChildProcesses() - before) + " running");
  }
  res.outputs.emplace_back("plugins", std::move(running));
  res.outputs.emplace_back("diagnostics", std::move(diags));
  res.outputs.emplace_back("processes", std::move(processes));
  return res;
}

const ModeRegistrar kRegistrar{Mode{
    "test-dir",
    "reads a test directory of real files (tree; \"=== PATH (plugin)\" installs the test policy "
    "plugin with that scenario) and starts its plugins; args: dir=SUB",
    {},
    {"tree"},
    {"plugins", "diagnostics", "processes"},
    RunTestDir}};

}  // namespace
}  // namespace ovpolicy::casetest
