/*
 * Turns a gRPC status into display text, with Text building on CodeName for the code and adding
 * the message if there is one.
 */
#include "grpcstatus/status_text.h"

#include <array>
#include <string_view>

namespace ovpolicy::grpcstatus {

std::string CodeName(int code) {
  // The position is the code number, so order matters: entry 4 is "DEADLINE_EXCEEDED".
  static constexpr std::array<std::string_view, 17> kNames = {
      "OK",
      "CANCELLED",
      "UNKNOWN",
      "INVALID_ARGUMENT",
      "DEADLINE_EXCEEDED",
      "NOT_FOUND",
      "ALREADY_EXISTS",
      "PERMISSION_DENIED",
      "RESOURCE_EXHAUSTED",
      "FAILED_PRECONDITION",
      "ABORTED",
      "OUT_OF_RANGE",
      "UNIMPLEMENTED",
      "INTERNAL",
      "UNAVAILABLE",
      "DATA_LOSS",
      "UNAUTHENTICATED",
  };
  // Both bounds are tested before indexing; 17 or -1 falls through to its decimal form.
  if (code >= 0 && code < static_cast<int>(kNames.size())) return std::string(kNames[code]);
  return std::to_string(code);
}

std::string Text(const grpc::Status& status) {
  std::string text = "gRPC status " + CodeName(static_cast<int>(status.error_code()));
  // An empty message adds nothing, so no dangling ": " is left.
  if (!status.error_message().empty()) text += ": " + status.error_message();
  return text;
}

}  // namespace ovpolicy::grpcstatus
