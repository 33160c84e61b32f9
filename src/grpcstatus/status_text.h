// The one text form of a failed gRPC call, wherever the program shows or logs one:
// "gRPC status CODE: MESSAGE".
#pragma once

// Thread-safety: pure functions.

#include <grpcpp/support/status.h>

#include <string>

namespace ovpolicy::grpcstatus {

/// The canonical upper-case name of status code `code` ("DEADLINE_EXCEEDED"), or its decimal
/// number when the code has no name. Takes the number so that codes from the wire outside the
/// enumeration are named without building an invalid enumerator.
std::string CodeName(int code);

/// "gRPC status CODE" followed by ": MESSAGE" when the status carries a message.
std::string Text(const grpc::Status& status);

}  // namespace ovpolicy::grpcstatus
