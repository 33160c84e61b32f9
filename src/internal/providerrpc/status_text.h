// The one text form of a gRPC status in messages: "gRPC status CODE: MESSAGE".
#pragma once

#include <grpcpp/support/status.h>

#include <string>
#include <string_view>

namespace ovpolicy::internal::providerrpc {

/// Returns the canonical upper-case name of a status code ("DEADLINE_EXCEEDED"), or the decimal
/// number for a code without a name.
std::string StatusCodeName(grpc::StatusCode code);

/// Returns "gRPC status CODE" followed by ": MESSAGE" when the message is not empty.
std::string StatusText(const grpc::Status& status);

}  // namespace ovpolicy::internal::providerrpc
