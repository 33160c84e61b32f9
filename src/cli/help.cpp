/*
 * Builds the help text by running each command's factory for its synopsis; a command that fails to
 * load is logged and left out.
 */
#include "cli/help.h"

#include "stdlog/log.h"

namespace ovpolicy::cli {

HelpFunc BasicHelpFunc(std::string app) {
  return [app = std::move(app)](const CommandMap& commands) {
    std::string out = "Usage: " + app + " [--version] [--help] <command> [<args>]\n\n";
    out += "Available commands are:\n";
    std::size_t longest = 0;
    // Measured over all names, failed ones included, so the padding below never goes negative:
    // with a longest name of 8, "test" gets 4 spaces plus the fixed 4.
    for (const auto& [name, factory] : commands) longest = std::max(longest, name.size());
    for (const auto& [name, factory] : commands) {  // a std::map iterates in byte order
      errors::Result<CommandPtr> command = factory();
      if (!command.ok()) {
        stdlog::Print("[ERR] cli: Command '" + name +
                      "' failed to load: " + command.error().Message());
        continue;
      }
      out += "    " + name + std::string(longest - name.size(), ' ') + "    " +
             command.value()->Synopsis() + "\n";
    }
    return out;
  };
}

}  // namespace ovpolicy::cli
