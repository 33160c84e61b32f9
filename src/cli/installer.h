// Installing and removing the shells' completion hooks.
#pragma once

#include <optional>
#include <string_view>

#include "errors/error.h"

// Thread-safety: an Installer belongs to one thread at a time.
namespace ovpolicy::cli {

/// Installs and removes completion hooks for a command name.
class Installer {
 public:
  virtual ~Installer() = default;
  /// Installs the hooks for `cmd`; an error when any shell failed.
  virtual std::optional<errors::Error> Install(std::string_view cmd) = 0;
  /// Removes the hooks for `cmd`; an error when any shell failed.
  virtual std::optional<errors::Error> Uninstall(std::string_view cmd) = 0;
};

}  // namespace ovpolicy::cli
