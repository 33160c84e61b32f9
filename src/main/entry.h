// The program's entry: one framework run over the command table.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "main/module_commands.h"
#include "meta/meta.h"

namespace ovpolicy::main {

/// Returns the command table of the program: `version` bound to `m`'s streams and the
/// commands of `module`.
cli::CommandMap Commands(const meta::Meta& m, const std::shared_ptr<ModuleCommands>& module);

/// Runs the program with `args` (without the program name) and returns the exit code.
int Run(std::vector<std::string> args);

}  // namespace ovpolicy::main
