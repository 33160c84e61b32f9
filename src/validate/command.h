// `ovpolicy validate`: the policy files of one directory checked against the schemas of the
// providers they declare.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "meta/streams/streams.h"
#include "policy/diagnostics/snippet/snippet.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::validate {

/// What `ParseFlags` returns.
struct ValidateFlags {
  std::vector<std::string> Args;
  std::string Policies;
  std::string EvaluationStage;
  vyr::Diagnostics Diags;
};

/// The `validate` command.
class Command : public cli::Command {
 public:
  /// Makes the command over the process's shared streams.
  explicit Command(const meta::streams::Streams& streams) : Streams(&streams) {}

  /// The shared streams.
  const meta::streams::Streams* Streams;

  /// Returns the help text.
  std::string Help() override;
  /// Validates the policy directory; 0 on success or when it holds no policies, else 1.
  int Run(const std::vector<std::string>& args) override;
  /// Returns the one-line summary.
  std::string Synopsis() override;

  /// Parses the flags; errors come back as diagnostics.
  ValidateFlags ParseFlags(const std::vector<std::string>& args) const;
  /// Prints the sorted diagnostics and the failure line with `reason`; returns 1.
  int Fail(const meta::streams::Streams& s, vyr::Diagnostics diags,
           const policy::diagnostics::snippet::FileMap& files, const std::string& reason) const;
  /// Prints the success or failure line; returns 0 or 1.
  int PrintValidationResult(const meta::streams::Streams& s, bool ok) const;
};

}  // namespace ovpolicy::validate
