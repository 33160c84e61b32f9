// Opening a byte connection to a plugin's announced address.
#pragma once

#include <memory>
#include <optional>

#include "errors/error.h"
#include "plugrine/runner/runner.h"
#include "skeinet/conn.h"

namespace ovpolicy::plugrine::internal::grpcmux {

/// Connects to a "tcp" (also "tcp4", "tcp6") host:port, with keep-alive on, or to a "unix"
/// path, and stores the connection in `out`; the error names the address and the failed step.
std::optional<errors::Error> Connect(const runner::NetAddr& addr,
                                     std::unique_ptr<skeinet::Conn>& out);

}  // namespace ovpolicy::plugrine::internal::grpcmux
