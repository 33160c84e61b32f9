/*
 * Turns a gRPC status into message text: StatusText puts the name from StatusCodeName after a
 * fixed prefix and adds the message only when there is one, so no dangling colon appears.
 */
#include "internal/providerrpc/status_text.h"

#include <array>

namespace ovpolicy::internal::providerrpc {

std::string StatusCodeName(grpc::StatusCode code) {
  // Indexed by the numeric code, so the order must follow gRPC's numbering from OK = 0 to
  // UNAUTHENTICATED = 16.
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
  const int n = static_cast<int>(code);
  if (n >= 0 && n < static_cast<int>(kNames.size())) return std::string(kNames[n]);
  return std::to_string(n);
}

std::string StatusText(const grpc::Status& status) {
  std::string text = "gRPC status " + StatusCodeName(status.error_code());
  if (!status.error_message().empty()) text += ": " + status.error_message();
  return text;
}

}  // namespace ovpolicy::internal::providerrpc
