// What the policy-file case modes share: the `files` section (policy files of one or more
// policy sets) and the input lines of the `options` section.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "casetest/casefile.h"
#include "casetest/script.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/framework/framework.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::casetest {

/// The policy files of a `files` section, parsed, and the diagnostics of parsing them.
struct PolicyCaseFiles {
  policy::runtime::framework::FileMap Files;
  vyr::Diagnostics ParseDiags;
  std::optional<std::string> Error;
};

/// Reads the files of a `files` section: each starts with a line `=== PATH [set=NAME]
/// [level=LEVEL]` and holds the lines up to the next such line. PATH's directory is the policy
/// set's directory; a `.json` suffix reads the JSON form, anything else the native syntax.
PolicyCaseFiles ParsePolicyCaseFiles(const Section* section);

/// The inputs an `options` section gives the engine, and the environment to set around it.
struct PolicyCaseInputs {
  std::shared_ptr<policy::runtime::InputMap> Inputs = std::make_shared<policy::runtime::InputMap>();
  std::map<std::string, std::shared_ptr<policy::runtime::InputMap>> PolicySetInputs;
  std::map<std::string, std::vector<std::string>> PolicySetSensitiveVariables;
  std::vector<std::pair<std::string, std::string>> Env;
  std::optional<std::string> Error;
};

/// Reads the lines `input NAME = VALUE`, `input NAME text "TEXT"`, `setinput DIR NAME = VALUE`,
/// `setinput DIR NAME text "TEXT"`, `sensitive DIR NAME` and `env NAME "TEXT"` (VALUE in the
/// `vars` notation); any other line goes to `other` (null: an error).
PolicyCaseInputs ParsePolicyCaseInputs(
    const Section* section,
    const std::function<std::optional<std::string>(std::string_view line)>& other = nullptr);

/// Reads `NAME = VALUE` or `NAME text "TEXT"` (the rest of an `input` line) into `inputs`.
std::optional<std::string> ParsePolicyCaseInput(std::string_view rest,
                                                policy::runtime::InputMap& inputs);

/// What the policy-file modes read first: the `files` and `options` sections of a case.
struct PolicyCase {
  PolicyCaseFiles Files;
  PolicyCaseInputs Inputs;
  std::optional<std::string> Error;  // the case takes arguments, or a section has a problem

  /// Gives the inputs to engine options or parser data (both have the same three members).
  template <class Opts>
  void ApplyInputs(Opts& opts) const {
    opts.Inputs = Inputs.Inputs;
    for (const auto& [dir, m] : Inputs.PolicySetInputs) opts.PolicySetInputs[dir] = m;
    opts.PolicySetSensitiveVariables = Inputs.PolicySetSensitiveVariables;
  }
};

/// Reads the `files` and `options` sections of `file`, whose mode takes no arguments; lines of
/// `options` other than the input lines go to `other` as for ParsePolicyCaseInputs.
PolicyCase ReadPolicyCase(
    const CaseFile& file,
    const std::function<std::optional<std::string>(std::string_view line)>& other = nullptr);

}  // namespace ovpolicy::casetest
