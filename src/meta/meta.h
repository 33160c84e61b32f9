// The holder of what every command shares, and the factories of the command table.
#pragma once

#include "cli/command.h"
#include "meta/streams/streams.h"

namespace ovpolicy::meta {

/// What the commands share: the process's one pair of output streams.
struct Meta {
  /// The shared streams; they outlive every command.
  const streams::Streams* Streams = nullptr;

  /// Returns the factory of the `version` command; it cannot fail.
  cli::CommandFactory VersionCommand() const;
};

}  // namespace ovpolicy::meta
