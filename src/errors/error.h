// The plain error value of the lower layers, and the result type that carries it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "errors/fatal.h"

namespace ovpolicy::errors {

/// What kind of failure an error is, for callers that must tell a few apart. The kind is set
/// where the error is made; callers ask it instead of reading the message.
enum class Kind {
  Other,
  Cancelled,         // the work was cancelled
  DeadlineExceeded,  // the work ran past its deadline
  NotFound,          // the thing asked for (a file, say) does not exist
  // This one attempt failed in a way another attempt may not (a cut connection, a 503). Asked
  // with `Kind()` by the loop that retries: an error that wraps one after the last attempt
  // is not itself retryable.
  Retryable,
};

/// A failure: its message, its kind and, when it wraps one, the error that caused it.
class Error {
 public:
  /// Makes an error with the given message and no cause.
  explicit Error(std::string message) : message_(std::move(message)) {}
  /// Makes an error of a given kind.
  Error(std::string message, errors::Kind kind) : message_(std::move(message)), kind_(kind) {}
  /// Makes an error that keeps the error it wraps; the message is used as given.
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}
  /// Makes an error of a given kind that keeps the error it wraps.
  Error(std::string message, errors::Kind kind, Error cause)
      : message_(std::move(message)),
        kind_(kind),
        cause_(std::make_shared<const Error>(std::move(cause))) {}

  /// Returns this error's own kind (the kinds of wrapped errors: see `Is`).
  errors::Kind Kind() const { return kind_; }

  /// Returns the full text of the error.
  const std::string& Message() const { return message_; }
  /// Returns the wrapped error, or nullptr when there is none.
  const Error* Cause() const { return cause_.get(); }

 private:
  std::string message_;
  errors::Kind kind_ = errors::Kind::Other;
  std::shared_ptr<const Error> cause_;
};

/// Reports whether `err` or any error it wraps, however deep, is of kind `kind`.
inline bool Is(const Error& err, Kind kind) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->Kind() == kind) return true;
  }
  return false;
}

/// Either a value or the error (of type E) that prevented it. E is `Error` in most layers; the
/// provider protocol clients hold the call's status. Never dropped unread: a result left unused
/// is a failure nobody saw.
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  /// Holds a value.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  /// Holds an error.
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

  /// Reports whether a value is held.
  bool ok() const { return v_.index() == 0; }
  /// Returns the value; aborts when an error is held.
  const T& value() const {
    if (!ok()) Fatal("errors::Result: value() of a result that holds an error");
    return std::get<0>(v_);
  }
  /// Returns the value for changing or moving out; aborts when an error is held.
  T& value() {
    if (!ok()) Fatal("errors::Result: value() of a result that holds an error");
    return std::get<0>(v_);
  }
  /// Returns the error; aborts when a value is held.
  const E& error() const {
    if (ok()) Fatal("errors::Result: error() of a result that holds a value");
    return std::get<1>(v_);
  }

 private:
  std::variant<T, E> v_;
};

}  // namespace ovpolicy::errors
