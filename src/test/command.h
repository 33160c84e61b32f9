// `ovpolicy test`: the policy test files of a directory run against the policies of another.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "meta/inputs/inputs.h"
#include "meta/streams/streams.h"
#include "policy/engine.h"
#include "trace/context.h"
#include "validate/schema_check.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::test {

/// The values of the command's flags.
struct Flags {
  std::string Policies;
  std::string Tests;
  std::string EvaluationStage;
  std::shared_ptr<meta::inputs::Inputs> Inputs = std::make_shared<meta::inputs::Inputs>();
};

/// What `ParseFlags` returns: the positional arguments left, the flags and any error.
struct ParsedFlags {
  std::vector<std::string> Args;
  test::Flags Flags;
  vyr::Diagnostics Diags;
};

/// Resolves the schemas of the providers the policy sets require.
using ResolveSchemasFunc = validate::ResolveSchemasFunc;

/// The `test` command.
class Command : public cli::Command {
 public:
  /// Makes the command over the process's shared streams.
  explicit Command(const meta::streams::Streams& streams) : Streams(&streams) {}

  /// The shared streams.
  const meta::streams::Streams* Streams;
  /// Schema resolution; empty uses `validate::ResolveProviderSchemas`.
  ResolveSchemasFunc ResolveSchemas;

  /// Returns the help text.
  std::string Help() override;
  /// Runs the test files; 0 when all passed or there was nothing to run, else 1.
  int Run(const std::vector<std::string>& args) override;
  /// Returns the one-line summary.
  std::string Synopsis() override;

  /// Parses the flags; errors come back as diagnostics.
  ParsedFlags ParseFlags(const std::vector<std::string>& args) const;
};

}  // namespace ovpolicy::test
