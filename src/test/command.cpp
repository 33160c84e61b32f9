/*
 * Implements the `test` command as a chain of gates, each of which ends the run with its own
 * message. Flags are parsed first, then policies and tests are read, a test context is built, and
 * the policies are checked for structure and against provider schemas. The values in every test
 * file are checked next, and only then are the files run. Diagnostics gather in one list that is
 * printed once, on a failure, on an early exit or just before the tests start.
 */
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
  // Keeps a reference, so the plugins must outlive this object. In Run it is declared after
  // `tests` and is therefore destroyed first.
  explicit pluginKiller(const policy::plugins::Plugins& plugins) : plugins_(plugins) {}
  // Not copyable, since a copy would stop the same plugins a second time.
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

// Registers the flags, parses them and copies the values out. The directories are not checked
// here; that is left to the readers in Run.
ParsedFlags Command::ParseFlags(const std::vector<std::string>& args) const {
  ParsedFlags out;
  // Holds the raw arguments until parsing replaces them with the remaining ones; they stay in
  // place if the working directory can't be found.
  out.Args = args;
  std::error_code ec;
  // The overload with an error code reports through `ec` instead of throwing, and the directory is
  // needed as the default of `policies`.
  const std::filesystem::path wd = std::filesystem::current_path(ec);
  if (ec) {
    out.Diags.Append(vyr::MakeDiagnostic(vyr::DiagError, "Failed to get current working directory",
                                         "getwd: " + ec.message()));
    return out;
  }
  ::ovpolicy::flags::FlagSet set("test");
  auto policies =
      set.String("policies", wd.string(), "Path to the directory containing Orvane Policy files.");
  auto tests = set.String("tests", "", "Path to the directory containing Orvane Policy tests.");
  auto stage =
      set.String("evaluation-stage", "", "Optional policy evaluation stage to validate for.");
  out.Flags.Inputs = meta::inputs::Flags(set);
  auto err = set.Parse(args);
  // Read only after Parse, which is what fills the values behind these handles. They are copied
  // before the error check, so a failed parse still returns what was set.
  out.Flags.Policies = *policies;
  out.Flags.Tests = *tests;
  out.Flags.EvaluationStage = *stage;
  if (err) {
    out.Args = set.Args();
    out.Diags.Append(vyr::MakeDiagnostic(vyr::DiagError, "Failed to parse flags", err->Message()));
    return out;
  }
  // An omitted or empty `tests` falls back to the policies' directory: with only `--policies=p`,
  // both are read from "p". It must follow the copy above, as the flag's own default is empty.
  if (out.Flags.Tests.empty()) out.Flags.Tests = out.Flags.Policies;
  out.Args = set.Args();
  return out;
}

int Command::Run(const std::vector<std::string>& args) {
  // For failures that happen before the parser exists, when there is no source text to quote.
  const policy::diagnostics::snippet::FileMap noFiles;
  // A per-run copy of the shared streams that shows file names relative to the working
  // directory.
  meta::streams::Streams s = *Streams;
  vyr::Diagnostics diags;
  // Captures `diags` by reference, so findings must be added before the call to be printed. It
  // returns 1, which lets every gate end with a single return statement.
  auto fail = [&s, &diags](const policy::diagnostics::snippet::FileMap& files,
                           const std::string& line) {
    s.PrintDiagnostics(diags, files);
    (void)s.Stdout.Wordwrapln("[red]Failure![reset] " + line);
    return 1;
  };

  ParsedFlags f = ParseFlags(args);
  diags.Extend(f.Diags);
  if (f.Diags.HasErrors()) return fail(noFiles, "Failed to execute tests.");
  if (!f.Args.empty()) return fail(noFiles, "Too many arguments provided.");
  std::error_code ec;
  // If the working directory can't be read at this point, the base path is left unset and the run
  // goes on.
  if (auto wd = std::filesystem::current_path(ec); !ec) s.SetBasePath(wd.string());
  auto stage = types::NewEvaluationStage(f.Flags.EvaluationStage);
  if (!stage.ok()) {
    // Clears the list so that only the failure line is printed.
    diags = {};
    return fail(noFiles, "Invalid evaluation stage provided.");
  }

  vyr::vyrparse::Parser parser;
  const auto& files = parser.Files();
  auto policies = meta::parse::ReadPolicyDirectory(f.Flags.Policies, parser);
  diags.Extend(policies.Diags);
  policy::plugins::ProcessConnector connector;
  auto tests = meta::parse::ReadTestDirectory(f.Flags.Tests, parser, connector);
  diags.Extend(tests.Diags);
  // From here on every way out stops the test files' plugins, after the last line.
  const pluginKiller killer(tests.Plugins);

  // Both directories are read before this check, so the errors of policies and tests show up in
  // one run.
  if (policies.Diags.HasErrors() || tests.Diags.HasErrors()) {
    return fail(files, "Failed to read Orvane Policy files and tests.");
  }
  // Having nothing to test is not a failure, so this exits with 0 after showing any warnings. When
  // tests are missing too, this message is the one printed.
  if (policies.Files.empty()) {
    s.PrintDiagnostics(diags, files);
    (void)s.PrintOutputf("No policies to test found within %s.", f.Flags.Policies);
    return 0;
  }
  if (tests.Files.empty()) {
    s.PrintDiagnostics(diags, files);
    (void)s.PrintOutputf("No tests to execute within %s.", f.Flags.Tests);
    return 0;
  }

  policy::runtime::PluginMap plugins;
  // The engine's context gets its own map of the plugins the test files connected; stopping them
  // stays with `killer`.
  for (const auto& [name, plugin] : tests.Plugins.All()) plugins.emplace(name, plugin);
  const std::vector<std::string> env = meta::inputs::ProcessEnvironment();
  // The context gets the address of the per-run streams, so `s` has to outlive it. Being declared
  // earlier, it is destroyed later.
  NewTestContextResult made = NewTestContext(parser, policies.Files, *f.Flags.Inputs, env,
                                             std::move(plugins), &s, stage.value());
  diags.Extend(made.Diags);
  if (!made.Context) return fail(files, "Failed to create Orvane Policy test context.");
  TestContext& tc = *made.Context;

  // Both checks run before either is judged, so that their findings are reported together.
  const vyr::Diagnostics stageFindings =
      EvaluationStageTestsCheck(tests.Files, stage.value().String());
  const vyr::Diagnostics opFindings = OperationTestsCheck(tests.Files);
  diags.Extend(stageFindings);
  diags.Extend(opFindings);
  // Any finding stops the run here, even a warning, unlike the gates that ask HasErrors.
  if (!stageFindings.empty() || !opFindings.empty()) {
    return fail(files, "Invalid tests specified. See diagnostics above for details.");
  }

  const trace::Context ctx;
  const policy::PolicySets sets = tc.Engine->GetPolicies();
  const std::string_view stageText = stage.value().String();
  // Runs ahead of the schema check, so policies with structural errors end the run before any
  // provider schema is resolved.
  validate::ValidateResult structural =
      validate::ValidateContext(ctx, sets, *tc.Engine, stageText, nullptr);
  if (!structural.Ok) {
    diags.Extend(structural.Diags);
    return fail(files, "Failed to validate Orvane Policy files, so not executing tests.");
  }

  // An injected resolver takes precedence, which lets a caller replace provider schema resolution;
  // an empty one selects the default.
  const validate::SchemaCheck checked = validate::CheckAgainstSchemas(
      ctx, sets, *tc.Engine, stageText,
      ResolveSchemas ? ResolveSchemas : ResolveSchemasFunc(validate::ResolveProviderSchemas), s);
  // Added before the switch, because each branch prints the list through `fail`.
  diags.Extend(checked.Diags);
  switch (checked.Failed) {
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

  // Set before the preflight so that the context already holds the resolved schemas when test
  // values are checked.
  tc.Schemas = checked.Resolved;
  // The map of test files is ordered by path.
  for (const auto& [path, file] : tests.Files) diags.Extend(tc.PreflightTestFile(*file));
  // Looks at the whole list after all files were checked: one bad value in one file keeps every
  // file from running, and all such errors appear together.
  if (diags.HasErrors()) return fail(files, "Invalid test values; no tests were executed.");
  // Prints what is left, which holds no errors by now, ahead of the first case line.
  s.PrintDiagnostics(diags, files);

  bool allPassed = true;
  for (const auto& [path, file] : tests.Files) {
    // Does not stop at a failed file; the remaining ones still run, and a single failure makes the
    // exit code 1.
    if (!RunTestFile(tc, path, f.Flags.Policies, *file)) allPassed = false;
  }
  return allPassed ? 0 : 1;
}

}  // namespace ovpolicy::test
