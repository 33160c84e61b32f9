// The outcome of one provider call: the decoded response, or the call's status, never both.
#pragma once

#include <grpcpp/support/status.h>

#include "errors/error.h"

namespace ovpolicy::internal::providerrpc {

/// Either a response of type `T` or the failed call's status (not OK), as it came from the
/// gRPC runtime.
template <class T>
using Result = errors::Result<T, grpc::Status>;

}  // namespace ovpolicy::internal::providerrpc
