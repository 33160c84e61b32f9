/*
 * Makes the factory of the `version` command, which creates a new command per call.
 */
#include "meta/meta.h"

#include <memory>

#include "version/version.h"

namespace ovpolicy::meta {

cli::CommandFactory Meta::VersionCommand() const {
  // The lambda captures this pointer, not `this`, so the factory may outlive the `Meta`.
  const streams::Streams* s = Streams;
  return [s]() -> errors::Result<cli::CommandPtr> {
    return cli::CommandPtr(std::make_shared<version::Command>(*s));
  };
}

}  // namespace ovpolicy::meta
