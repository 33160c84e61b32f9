// The program's entry: one framework run over the command table.
#pragma once

#include <string>
#include <vector>

#include "cli/cli.h"
#include "meta/meta.h"

namespace ovpolicy::main {

/// Returns the command table of the program, each factory bound to `m`'s streams.
cli::CommandMap Commands(const meta::Meta& m);

/// Runs the program with `args` (without the program name) and returns the exit code.
int Run(std::vector<std::string> args);

}  // namespace ovpolicy::main
