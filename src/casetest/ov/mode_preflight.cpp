// Mode preflight: builds a tree of policy and test files, reads both directories (starting the
// plugins the test files name), builds the test context, gives it the scripted schemas and runs
// the preflight of every test file in path order, printing the diagnostics and the fitted values.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "casetest/args.h"
#include "casetest/mode.h"
#include "casetest/output_text.h"
#include "casetest/ov/home_tree.h"
#include "casetest/ov/mock_schemas.h"
#include "casetest/ov/plugin_fixture.h"
#include "casetest/ov/temp_dir.h"
#include "casetest/print.h"
#include "casetest/value_print.h"
#include "meta/inputs/inputs.h"
#include "meta/parse/directory.h"
#include "meta/parse/test_directory.h"
#include "policy/plugins/connect.h"
#include "test/configs/resource_attrs.h"
#include "test/test_context.h"
#include "vyr/vyrparse/parser.h"

namespace ovpolicy::casetest {
namespace {

namespace fs = std::filesystem;

// Formats the diagnostics and appends them with the paths of this run replaced, since the
// temporary directory differs between runs.
void AddDiagnostics(std::vector<std::string>& out, const vyr::Diagnostics& diags,
                    const std::vector<Placeholder>& placeholders) {
  for (const std::string& line : FormatDiagnostics(diags)) {
    out.push_back(ApplyPlaceholders(line, placeholders));
  }
}

// The steps depend on each other: the tree and its plugins are put in place, the policies and
// tests are read, the context is built, and only then are the test files checked. Bad arguments or
// a failed preparation give a mode error; problems in the policies or tests are printed as output.
ModeResult RunPreflight(const CaseFile& file) {
  ModeResult res;
  std::string policiesDir = "policies", testsDir = "tests";
  if (auto err = ParseArgs(file, {Text("policies=", policiesDir), Text("tests=", testsDir)})) {
    return ModeError(*err);
  }
  std::vector<validate::ProviderContribution> contribs;
  const Section* schemas = file.Find("schemas");
  if (schemas != nullptr) {
    if (auto err = ParseMockSchemas(schemas->Content, contribs)) return ModeError(*err);
  }
  EnteredTempDir tmp;
  if (tmp.error()) return ModeError(*tmp.error());
  const std::string root = tmp.Root();
  // The form with the slash stands first: under root /t/x, the path /t/x/tests/a should print as
  // tests/a, and /t/x alone as <TMP>.
  std::vector<Placeholder> placeholders = {{root + "/", ""}, {root, "<TMP>"}};
  std::vector<std::string> plugins;
  // PluginHeaders fills `plugins` from the tree's headers, so this has to run before
  // InstallPlugins.
  if (auto err = MakeTree(root, PluginHeaders(file.Find("tree")->Content, plugins), {})) {
    return ModeError(*err);
  }
  if (auto err = InstallPlugins(OVPOLICY_TESTPLUGIN, root, plugins)) return ModeError(*err);
  // Both directories are made even when the tree has no file for them, so a case without tests
  // reads an empty directory rather than a missing one.
  fs::create_directories(fs::path(root) / policiesDir);
  fs::create_directories(fs::path(root) / testsDir);

  std::vector<std::string> out;
  // One parser serves both reads and the test context, so it has to outlive them.
  vyr::vyrparse::Parser parser;
  policy::plugins::ProcessConnector connector;
  {
    // In place before the test files are read, because reading them may start plugins.
    StderrCapture capture(root);
    meta::parse::PolicyDirectoryResult policies =
        meta::parse::ReadPolicyDirectory(policiesDir, parser);
    meta::parse::TestDirectoryResult tests =
        meta::parse::ReadTestDirectory(testsDir, parser, connector);
    vyr::Diagnostics readDiags = policies.Diags;
    readDiags.Extend(tests.Diags);
    // The context gets its own map of the running plugins; tests.Plugins keeps its entries and
    // stops them at the end.
    policy::runtime::PluginMap running;
    std::string names;
    for (const auto& [name, plugin] : tests.Plugins.All()) {
      running[name] = plugin;
      names += " " + name;
    }
    if (!names.empty()) out.push_back("plugins:" + names);
    if (!readDiags.empty()) {
      out.push_back("read:");
      AddDiagnostics(out, readDiags, placeholders);
    }
    // Only errors stop the run here. Warnings have been printed above and the preflight goes
    // ahead.
    if (readDiags.HasErrors()) {
      out.push_back("stopped before preflight");
    } else {
      meta::inputs::Inputs inputs;
      test::NewTestContextResult made =
          test::NewTestContext(parser, policies.Files, inputs, {}, std::move(running), nullptr,
                               types::EvaluationStage::Plan());
      if (!made.Diags.empty()) {
        out.push_back("context:");
        AddDiagnostics(out, made.Diags, placeholders);
      }
      if (made.Context == nullptr) {
        out.push_back("no test context");
      } else {
        // Has to be set before the first preflight. Without a schemas section the context keeps
        // the schemas it was made with.
        if (schemas != nullptr) made.Context->Schemas = validate::NewResolvedSchemas(contribs);
        for (const auto& [path, tf] : tests.Files) {
          out.push_back("=== " + ApplyPlaceholders(path, placeholders));
          vyr::Diagnostics diags = made.Context->PreflightTestFile(*tf);
          // Success is judged by the entry that the preflight leaves under the file's address, not
          // by the diagnostics, which are printed in both cases.
          auto prepared = made.Context->Prepared.find(tf.get());
          out.push_back(prepared == made.Context->Prepared.end() ? "failed" : "prepared");
          AddDiagnostics(out, diags, placeholders);
          if (prepared == made.Context->Prepared.end()) continue;
          for (const auto& r : tf->Resources) {
            const std::string key = test::configs::ResourceKey(r);
            // The attributes are keyed by the address of the resource inside the test file. The
            // loop must therefore go by reference; the address of a copy would not be found and
            // at() would throw.
            out.push_back(key + " attrs = " + FormatValue(prepared->second->ResourceAttrs.at(&r)));
            // Prior attributes may be absent, so they are looked up with find and printed only
            // when present.
            auto prior = prepared->second->PriorAttrs.find(&r);
            if (prior != prepared->second->PriorAttrs.end()) {
              out.push_back(key + " prior_attrs = " + FormatValue(prior->second));
            }
          }
        }
      }
    }
    // The test context has left its scope by now, so no preflight can still need the plugins. They
    // stop while standard error is still captured, and the captured text is dropped.
    tests.Plugins.Stop();
    capture.Take();
  }
  res.Outputs.emplace_back("preflight", std::move(out));
  return res;
}

const ModeTable kModes{{Mode{
    "preflight",
    "reads policies and tests of a tree of real files (\"=== PATH (plugin)\" installs the test "
    "policy plugin), then runs the preflight of each test file against the scripted schemas; "
    "args: policies=SUB tests=SUB",
    {"tree"},
    {"schemas"},
    {"preflight"},
    RunPreflight}}};

}  // namespace
}  // namespace ovpolicy::casetest
