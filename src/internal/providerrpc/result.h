// The outcome of one provider call: the decoded response, or the call's status, never both.
#pragma once

#include <grpcpp/support/status.h>

#include <optional>
#include <utility>

namespace ovpolicy::internal::providerrpc {

/// Either a response of type `T` or the failed call's status.
template <class T>
class Result {
 public:
  /// A successful call's response.
  static Result Ok(T value) { return Result(std::move(value), grpc::Status::OK); }
  /// A failed call; `status` must not be OK.
  static Result Failed(grpc::Status status) { return Result(std::nullopt, std::move(status)); }

  /// Whether the call succeeded and a response is held.
  bool ok() const { return value_.has_value(); }
  /// The response; only when ok().
  const T& value() const { return *value_; }
  /// The response, mutable; only when ok().
  T& value() { return *value_; }
  /// The call's status: OK when a response is held.
  const grpc::Status& status() const { return status_; }

 private:
  Result(std::optional<T> value, grpc::Status status)
      : value_(std::move(value)), status_(std::move(status)) {}
  std::optional<T> value_;
  grpc::Status status_;
};

}  // namespace ovpolicy::internal::providerrpc
