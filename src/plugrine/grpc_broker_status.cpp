/*
 * Turns a gRPC status into the host's error: the text is built the same way for every code, and
 * only cancelled and deadline statuses also get a kind.
 */
#include "plugrine/grpc_broker_status.h"

#include "grpcstatus/status_text.h"

namespace ovpolicy::plugrine {

errors::Error GRPCStatusError(const grpc::Status& status) {
  std::string text = grpcstatus::Text(status);
  switch (status.error_code()) {
    case grpc::StatusCode::CANCELLED:
      return errors::Error(std::move(text), errors::Kind::Cancelled);
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      return errors::Error(std::move(text), errors::Kind::DeadlineExceeded);
    default: return errors::Error(std::move(text));
  }
}

}  // namespace ovpolicy::plugrine
