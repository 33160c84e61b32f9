#include "plugrine/grpc_broker_status.h"

#include <array>

namespace ovpolicy::plugrine {

std::string StatusCodeName(grpc::StatusCode code) {
  static constexpr std::array<const char*, 17> kNames = {
      "OK",           "CANCELLED",          "UNKNOWN",        "INVALID_ARGUMENT",
      "DEADLINE_EXCEEDED", "NOT_FOUND",     "ALREADY_EXISTS", "PERMISSION_DENIED",
      "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION", "ABORTED", "OUT_OF_RANGE",
      "UNIMPLEMENTED", "INTERNAL",          "UNAVAILABLE",    "DATA_LOSS",
      "UNAUTHENTICATED"};
  const int n = static_cast<int>(code);
  if (n >= 0 && n < static_cast<int>(kNames.size())) return kNames[n];
  return "CODE(" + std::to_string(n) + ")";
}

errors::Error GRPCStatusError(const grpc::Status& status) {
  std::string text = "gRPC status " + StatusCodeName(status.error_code());
  if (!status.error_message().empty()) text += ": " + status.error_message();
  switch (status.error_code()) {
    case grpc::StatusCode::CANCELLED: return errors::Error(std::move(text), errors::Kind::Cancelled);
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      return errors::Error(std::move(text), errors::Kind::DeadlineExceeded);
    default: return errors::Error(std::move(text));
  }
}

}  // namespace ovpolicy::plugrine
