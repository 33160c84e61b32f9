// Finding and loading the command module.
#pragma once

#include <string>

#include "errors/error.h"
#include "main/module_interface.h"

namespace ovpolicy::main {

/// Returns the module's path: `kModuleFile` in the directory of the running program.
errors::Result<std::string> ModulePath();

/// Loads the module at `path` and returns its interface; the module stays loaded for the rest
/// of the process. Fails with the loader's own text, or when the module was built for another
/// program version or interface.
errors::Result<const ModuleInterface*> LoadModule(const std::string& path);

}  // namespace ovpolicy::main
