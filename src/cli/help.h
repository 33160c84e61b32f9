// The standard top-level help.
#pragma once

#include <string>

#include "cli/command.h"

// Thread-safety: the help function keeps no state; safe from any thread.
namespace ovpolicy::cli {

/// Returns the help builder that lists the commands of a map for the application `app`: a
/// usage line, then each name padded to the longest with its synopsis, in byte order.
HelpFunc BasicHelpFunc(std::string app);

}  // namespace ovpolicy::cli
