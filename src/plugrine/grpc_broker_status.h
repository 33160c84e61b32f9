// The error of a failed gRPC call, as the plugin host words it.
#pragma once

#include <string>

#include <grpcpp/support/status.h>

#include "errors/error.h"

// Thread-safety: pure functions.
namespace ovpolicy::plugrine {

/// The error of `status`: "gRPC status CODE: MESSAGE", without ": MESSAGE" when it is empty.
/// Cancelled and deadline statuses carry the matching error kind.
errors::Error GRPCStatusError(const grpc::Status& status);

}  // namespace ovpolicy::plugrine
