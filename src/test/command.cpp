#include "test/command.h"

#include <filesystem>
#include <system_error>

#include "flags/flag_set.h"
#include "meta/parse/directory.h"
#include "meta/parse/test_directory.h"
#include "policy/plugins/connect.h"
#include "test/file_run.h"
#include "test/inference_checks.h"
#include "test/test_context.h"
#include "types/evaluation_stage.h"
#include "validate/schema_check.h"
#include "validate/validator.h"
#include "vyr/vyrparse/parser.h"

namespace ovpolicy::test {
namespace {

// Stops every plugin it holds when it goes out of scope, after the command's last line.
class pluginKiller {
 public:
  explicit pluginKiller(const policy::plugins::Plugins& plugins) : plugins_(plugins) {}
  pluginKiller(const pluginKiller&) = delete;
  pluginKiller& operator=(const pluginKiller&) = delete;
  ~pluginKiller() { plugins_.Stop(); }

 private:
  const policy::plugins::Plugins& plugins_;
};

}  // namespace

std::string Command::Synopsis() { return "Test Orvane Policy files."; }

std::string Command::Help() {
  return "Usage: ovpolicy test [--policies=path/to/policy/files] [--tests=path/to/test/files] "
         "[--evaluation-stage=stage]\n"
         "\n"
         "  Test Orvane Policy files. This command will load all .policytest.vyr\n"
         "  files from the specified directory and run them against the policies in the\n"
         "  specified directory.\n"
         "  Evaluation stage can be optionally provided to validate and run tests for a specific "
         "stage.\n"
         "  If no evaluation stage is provided, tests will be executed for the default plan "
         "stage.\n"
         "  Accepted values for evaluation stage are \"setup\", \"plan\".\n"
         "\n"
         "  If no tests argument is provided, the command will load tests from the same\n"
         "  directory as the policies. If no policies argument is provided, the command\n"
         "  will load policies from the current directory.\n"
         "\n"
         "  Providers declared in required_providers are acquired and executed locally when\n"
         "  their schemas are not already cached. Resource attrs and prior_attrs in every\n"
         "  test file are checked against the lowest and highest matching provider versions\n"
         "  before any tests execute. This includes resources marked skip = true.";
}

parsedFlags Command::parseFlags(const std::vector<std::string>& args) const {
  parsedFlags out;
  out.args = args;
  std::error_code ec;
  const std::filesystem::path wd = std::filesystem::current_path(ec);
  if (ec) {
    out.diags.Append(vyr::MakeDiagnostic(vyr::DiagError, "Failed to get current working directory",
                                         "getwd: " + ec.message()));
    return out;
  }
  ::ovpolicy::flags::FlagSet set("test");
  auto policies =
      set.String("policies", wd.string(), "Path to the directory containing Orvane Policy files.");
  auto tests = set.String("tests", "", "Path to the directory containing Orvane Policy tests.");
  auto stage =
      set.String("evaluation-stage", "", "Optional policy evaluation stage to validate for.");
  out.flags.inputs = meta::inputs::Flags(set);
  auto err = set.Parse(args);
  out.flags.policies = *policies;
  out.flags.tests = *tests;
  out.flags.evaluationStage = *stage;
  if (err) {
    out.args = set.Args();
    out.diags.Append(vyr::MakeDiagnostic(vyr::DiagError, "Failed to parse flags", err->Message()));
    return out;
  }
  if (out.flags.tests.empty()) out.flags.tests = out.flags.policies;
  out.args = set.Args();
  return out;
}

int Command::Run(const std::vector<std::string>& args) {
  const policy::diagnostics::snippet::FileMap noFiles;
  // A per-run copy of the shared streams that shows file names relative to the working
  // directory.
  meta::streams::Streams s = *Streams;
  vyr::Diagnostics diags;
  auto fail = [&s, &diags](const policy::diagnostics::snippet::FileMap& files,
                           const std::string& line) {
    s.PrintDiagnostics(diags, files);
    (void)s.Stdout.Wordwrapln("[red]Failure![reset] " + line);
    return 1;
  };

  parsedFlags f = parseFlags(args);
  diags.Extend(f.diags);
  if (f.diags.HasErrors()) return fail(noFiles, "Failed to execute tests.");
  if (!f.args.empty()) return fail(noFiles, "Too many arguments provided.");
  std::error_code ec;
  if (auto wd = std::filesystem::current_path(ec); !ec) s.SetBasePath(wd.string());
  auto stage = types::NewEvaluationStage(f.flags.evaluationStage);
  if (!stage.ok()) {
    diags = {};
    return fail(noFiles, "Invalid evaluation stage provided.");
  }

  vyr::vyrparse::Parser parser;
  const auto& files = parser.Files();
  auto policies = meta::parse::ReadPolicyDirectory(f.flags.policies, parser);
  diags.Extend(policies.Diags);
  policy::plugins::ProcessConnector connector;
  auto tests = meta::parse::ReadTestDirectory(f.flags.tests, parser, connector);
  diags.Extend(tests.Diags);
  // From here on every way out stops the test files' plugins, after the last line.
  const pluginKiller killer(tests.Plugins);

  if (policies.Diags.HasErrors() || tests.Diags.HasErrors()) {
    return fail(files, "Failed to read Orvane Policy files and tests.");
  }
  if (policies.Files.empty()) {
    s.PrintDiagnostics(diags, files);
    (void)s.PrintOutputf("No policies to test found within %s.", f.flags.policies);
    return 0;
  }
  if (tests.Files.empty()) {
    s.PrintDiagnostics(diags, files);
    (void)s.PrintOutputf("No tests to execute within %s.", f.flags.tests);
    return 0;
  }

  policy::runtime::PluginMap plugins;
  for (const auto& [name, plugin] : tests.Plugins.All()) plugins.emplace(name, plugin);
  const std::vector<std::string> env = meta::inputs::ProcessEnvironment();
  NewTestContextResult made = newTestContext(parser, policies.Files, *f.flags.inputs, env,
                                             std::move(plugins), &s, stage.value());
  diags.Extend(made.diags);
  if (!made.context) return fail(files, "Failed to create Orvane Policy test context.");
  testContext& tc = *made.context;

  const vyr::Diagnostics stageFindings =
      EvaluationStageTestsCheck(tests.Files, stage.value().String());
  const vyr::Diagnostics opFindings = OperationTestsCheck(tests.Files);
  diags.Extend(stageFindings);
  diags.Extend(opFindings);
  if (!stageFindings.empty() || !opFindings.empty()) {
    return fail(files, "Invalid tests specified. See diagnostics above for details.");
  }

  const trace::Context ctx;
  const policy::PolicySets sets = tc.engine->GetPolicies();
  const std::string_view stageText = stage.value().String();
  validate::ValidateResult structural =
      validate::ValidateContext(ctx, sets, *tc.engine, stageText, nullptr);
  if (!structural.ok) {
    diags.Extend(structural.diags);
    return fail(files, "Failed to validate Orvane Policy files, so not executing tests.");
  }

  const validate::SchemaCheck checked = validate::CheckAgainstSchemas(
      ctx, sets, *tc.engine, stageText,
      ResolveSchemas ? ResolveSchemas : ResolveSchemasFunc(validate::ResolveProviderSchemas), s);
  diags.Extend(checked.diags);
  switch (checked.failed) {
    case validate::SchemaCheckFailure::Declarations:
      return fail(
          files, "Conflicting or invalid required_providers declarations, so not executing tests.");
    case validate::SchemaCheckFailure::Schemas:
      return fail(files, "Could not load provider schemas, so not executing tests.");
    case validate::SchemaCheckFailure::Undeclared:
      return fail(
          files,
          "Some policies have no provider schema; declare it in a required_providers block.");
    case validate::SchemaCheckFailure::Invalid:
      return fail(files, "Failed to validate Orvane Policy files, so not executing tests.");
    case validate::SchemaCheckFailure::None: break;
  }

  tc.schemas = checked.resolved;
  // The map of test files is ordered by path.
  for (const auto& [path, file] : tests.Files) diags.Extend(tc.PreflightTestFile(*file));
  if (diags.HasErrors()) return fail(files, "Invalid test values; no tests were executed.");
  s.PrintDiagnostics(diags, files);

  bool allPassed = true;
  for (const auto& [path, file] : tests.Files) {
    if (!RunTestFile(tc, path, f.flags.policies, *file)) allPassed = false;
  }
  return allPassed ? 0 : 1;
}

}  // namespace ovpolicy::test
