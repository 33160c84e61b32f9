// Finding an executable by name on a search path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Thread-safety: stateless.
namespace ovpolicy::lookpath {

/// The first "DIR/NAME" of the ":"-separated `searchPath` that is a regular file with an execute
/// bit. Only absolute entries are searched (an empty or relative one would search the working
/// directory), and a name holding "/" is never found.
std::optional<std::string> LookPath(std::string_view name, std::string_view searchPath);

}  // namespace ovpolicy::lookpath
