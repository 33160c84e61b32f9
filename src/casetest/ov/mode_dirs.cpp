// Modes policy-dir and test-dir: a tree of real files in a fresh directory, then a policy
// directory there read through one parser (the policy-file records, the readable flag and the
// diagnostics), or a test directory read with the test policy plugin installed where the tree
// says (the running plugins, the diagnostics and how many plugin processes started and still run).
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "casetest/args.h"
#include "casetest/mode.h"
#include "casetest/output_text.h"
#include "casetest/ov/home_tree.h"
#include "casetest/ov/plugin_fixture.h"
#include "casetest/ov/temp_dir.h"
#include "casetest/print.h"
#include "meta/parse/directory.h"
#include "meta/parse/test_directory.h"
#include "policy/plugins/connect.h"
#include "vyr/vyrparse/parser.h"

namespace ovpolicy::casetest {
namespace {

namespace fs = std::filesystem;
namespace pp = policy::plugins;

// The argument dir=SUB of both modes (into `dir`, which holds the default), or the error.
std::optional<std::string> DirArg(const CaseFile& file, std::string& dir) {
  return ParseArgs(file, {Text("dir=", dir)});
}

// The absolute directory as the reader should make it: `dir` joined to `root` and normalised,
// with no trailing slash; it is shown as <DIR>.
void AddDirPlaceholder(const std::string& root, const std::string& dir,
                       std::vector<Placeholder>& placeholders) {
  std::string abs = (fs::path(root) / dir).lexically_normal().string();
  while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
  placeholders.insert(placeholders.begin(), Placeholder{abs, "<DIR>"});
}

ModeResult RunPolicyDir(const CaseFile& file) {
  ModeResult res;
  std::string dir = ".";
  if (auto err = DirArg(file, dir)) return ModeError(*err);
  WorkTree work(file.Find("tree"));
  if (work.error()) return ModeError(*work.error());
  const std::string& root = work.Root();
  std::vector<Placeholder> placeholders = work.Placeholders();
  dir = ExpandPlaceholders(dir, placeholders);
  AddDirPlaceholder(root, dir, placeholders);

  vyr::vyrparse::Parser parser;
  meta::parse::PolicyDirectoryResult read = meta::parse::ReadPolicyDirectory(dir, parser);

  std::vector<std::string> files;
  for (const auto& [record, content] : read.Files) {
    const auto cached = parser.Files().find(record.Path);
    if (cached == parser.Files().end() || cached->second != content || record.Content != content) {
      return ModeError("the file of " + record.Path + " is not the parser's");
    }
    if (record.EnforcementLevel.has_value() || !record.PolicySetName.empty()) {
      return ModeError("the record of " + record.Path + " has a level or a policy-set name");
    }
    files.push_back(ExpectationLine(
        record.Name + " path=" + record.Path + " setdir=" + record.PolicySetDirPath, placeholders));
  }
  std::vector<std::string> diags = FormatDiagnostics(read.Diags);
  for (std::string& line : diags) line = ApplyPlaceholders(line, placeholders);
  res.Outputs.emplace_back("files", std::move(files));
  res.Outputs.emplace_back("readable", std::vector<std::string>{read.Readable ? "true" : "false"});
  res.Outputs.emplace_back("diagnostics", std::move(diags));
  return res;
}

// Counts the processes it started (connections that gave a client).
class CountingConnector final : public pp::PluginConnector {
 public:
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
  if (auto err = DirArg(file, dir)) return ModeError(*err);
  EnteredTempDir tmp;
  if (tmp.error()) return ModeError(*tmp.error());
  const std::string root = tmp.Root();
  std::vector<Placeholder> placeholders = {{root, "<TMP>"}};
  std::vector<std::string> plugins;
  const Section* tree = file.Find("tree");
  if (tree != nullptr) {
    if (auto err = MakeTree(root, PluginHeaders(tree->Content, plugins), placeholders)) {
      return ModeError(*err);
    }
  }
  if (auto err = InstallPlugins(OVPOLICY_TESTPLUGIN, root, plugins)) return ModeError(*err);
  AddDirPlaceholder(root, dir, placeholders);

  int before = ChildProcesses();
  vyr::vyrparse::Parser parser;
  CountingConnector connector;
  std::vector<std::string> running, diags, processes;
  {
    StderrCapture capture(root);
    meta::parse::TestDirectoryResult read = meta::parse::ReadTestDirectory(dir, parser, connector);
    for (const auto& [name, plugin] : read.Plugins.All()) {
      running.push_back(
          ExpectationLine(name + " " + connector.sources[name] + " running", placeholders));
    }
    for (const std::string& line : FormatDiagnostics(read.Diags)) {
      diags.push_back(ApplyPlaceholders(line, placeholders));
    }
    processes.push_back("started " + std::to_string(connector.started) + ", running " +
                        std::to_string(ChildProcesses() - before));
    read.Plugins.Stop();
    processes.push_back(std::to_string(ChildProcesses() - before) + " running");
  }
  res.Outputs.emplace_back("plugins", std::move(running));
  res.Outputs.emplace_back("diagnostics", std::move(diags));
  res.Outputs.emplace_back("processes", std::move(processes));
  return res;
}

const ModeTable kModes{
    {Mode{"policy-dir",
          "reads a policy directory of real files (tree) in a fresh directory; args: dir=SUB",
          {},
          {"tree"},
          {"files", "readable", "diagnostics"},
          RunPolicyDir},
     Mode{"test-dir",
          "reads a test directory of real files (tree; \"=== PATH (plugin)\" installs the test "
          "policy "
          "plugin with that scenario) and starts its plugins; args: dir=SUB",
          {},
          {"tree"},
          {"plugins", "diagnostics", "processes"},
          RunTestDir}}};

}  // namespace
}  // namespace ovpolicy::casetest
