#include "test/command.h"

#include <filesystem>
#include <system_error>

#include "flags/flag_set.h"

namespace ovpolicy::test {

std::string Command::Synopsis() { return "Test Orvane Policy files."; }

std::string Command::Help() {
  return "Usage: ovpolicy test [--policies=path/to/policy/files] [--tests=path/to/test/files] "
         "[--evaluation-stage=stage]\n"
         "\n"
         "  Test Orvane Policy files. This command will load all .policytest.vyr\n"
         "  files from the specified directory and run them against the policies in the\n"
         "  specified directory.\n"
         "  Evaluation stage can be optionally provided to validate and run tests for a specific stage.\n"
         "  If no evaluation stage is provided, tests will be executed for the default plan stage.\n"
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
  auto policies = set.String("policies", wd.string(), "Path to the directory containing Orvane Policy files.");
  auto tests = set.String("tests", "", "Path to the directory containing Orvane Policy tests.");
  auto stage = set.String("evaluation-stage", "", "Optional policy evaluation stage to validate for.");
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

}  // namespace ovpolicy::test
