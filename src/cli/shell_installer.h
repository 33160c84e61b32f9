// The completion hooks of bash, zsh and fish in the user's start-up files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "errors/error.h"

// Thread-safety: one thread at a time; it edits the user's start-up files.
namespace ovpolicy::cli {

/// Where the hooks go and what they run.
struct ShellInstaller {
  std::optional<std::string> Home;               // the user's home; absent: bash and zsh are absent
  std::optional<std::string> XdgConfigHome;      // XDG_CONFIG_HOME when set and not empty
  std::string Executable;                        // absolute path of the program the hooks run
  std::optional<errors::Error> ExecutableError;  // why `Executable` is unknown

  /// Returns the installer of the current user: the home from the user database (never
  /// $HOME), XDG_CONFIG_HOME, and the executable from /proc/self/exe.
  static ShellInstaller FromSystem();

  /// Adds the hooks for `cmd` to every shell found, in the order bash, zsh, fish; the failures
  /// come back as one error list.
  std::optional<errors::Error> Install(std::string_view cmd) const;
  /// Removes the hooks for `cmd` from every shell found; the failures as one error list.
  std::optional<errors::Error> Uninstall(std::string_view cmd) const;
};

/// Returns `path` as it may stand in a bash or zsh command line: unchanged when it holds only
/// A-Za-z0-9_@%+=:,./-, otherwise between single quotes with each ' written '\''.
std::string ShellQuote(std::string_view path);

/// Returns `path` for a fish script: unchanged when it is safe as for `ShellQuote`, otherwise
/// between single quotes with \ and ' escaped by a backslash.
std::string FishQuote(std::string_view path);

}  // namespace ovpolicy::cli
