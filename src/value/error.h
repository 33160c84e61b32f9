#pragma once

// Thread-safety: immutable; safe to share.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "value/fwd.h"
#include "value/path.h"

namespace ovpolicy::value {

/// Thrown only when calling code breaks a documented precondition (a programming error).
class MisuseError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

/// A plain error: a bare message and the path of the element where it arose.
class Error {
 public:
  /// An error with `message` at `path` (empty: the value itself).
  explicit Error(std::string message, ValuePath path = {})
      : message_(std::move(message)), path_(std::move(path)) {}
  virtual ~Error() = default;
  Error(const Error&) = default;
  Error(Error&&) noexcept = default;
  Error& operator=(const Error&) = default;
  Error& operator=(Error&&) noexcept = default;

  /// The bare message.
  const std::string& Message() const { return message_; }
  /// The path of the element the message is about.
  const ValuePath& Path() const { return path_; }
  /// The text callers show; the bare message for a plain error.
  virtual std::string Text() const { return message_; }

 private:
  std::string message_;
  ValuePath path_;
};

/// Why a conversion failed, so callers can word their own texts.
enum class ConvertErrorKind : std::uint8_t { NoConversion, BadValue, Missing, Length, NoValue };

/// A conversion failure; `Text()` is the path phrase followed by the bare message.
class ConvertError : public Error {
 public:
  /// A conversion error of `kind` with `message` at `path`.
  ConvertError(ConvertErrorKind kind, std::string message, ValuePath path = {})
      : Error(std::move(message), std::move(path)), kind_(kind) {}
  /// The kind of failure.
  ConvertErrorKind Kind() const { return kind_; }
  /// The path phrase and ": " before the bare message (the bare message for the empty path).
  std::string Text() const override {
    std::string phrase = Path().ErrorPhrase();
    return phrase.empty() ? Message() : phrase + ": " + Message();
  }

 private:
  ConvertErrorKind kind_;
};

/// A failure of a wire encoding; its text is the bare message, the path is kept beside it.
class WireError : public Error {
 public:
  using Error::Error;
};

/// A failure of a function call: either about argument `ArgIndex()` or about the call itself.
class CallError {
 public:
  /// An error about argument `i`.
  static CallError Arg(std::size_t i, std::string msg) { return CallError(i, std::move(msg)); }
  /// An error about the call as a whole.
  static CallError Plain(std::string msg) { return CallError(std::nullopt, std::move(msg)); }
  /// The argument the error is about, if any.
  std::optional<std::size_t> ArgIndex() const { return argIndex_; }
  /// The message.
  const std::string& Text() const { return text_; }

 private:
  CallError(std::optional<std::size_t> i, std::string msg) : argIndex_(i), text_(std::move(msg)) {}
  std::optional<std::size_t> argIndex_;
  std::string text_;
};

/// Either a value of T or an error of E (the library's stand-in for std::expected).
template <class T, class E>
class [[nodiscard]] Expected {
 public:
  /// A success holding `v`.
  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Expected> &&
                                              !std::is_base_of_v<E, std::decay_t<U>>,
                                          int> = 0>
  Expected(U&& v) : state_(std::in_place_index<0>, std::forward<U>(v)) {}  // NOLINT
  /// A failure holding `e`.
  Expected(E e) : state_(std::in_place_index<1>, std::move(e)) {}  // NOLINT
  /// A failure from an error derived from E (kept as E).
  template <class D, std::enable_if_t<std::is_base_of_v<E, D> && !std::is_same_v<E, D>, int> = 0>
  Expected(const D& e) : state_(std::in_place_index<1>, static_cast<const E&>(e)) {}  // NOLINT

  /// True on success.
  bool has_value() const { return state_.index() == 0; }
  /// True on success.
  explicit operator bool() const { return has_value(); }
  /// The value; MisuseError on a failure.
  const T& value() const& {
    if (!has_value()) throw MisuseError("Expected::value() on an error: " + ErrorText());
    return std::get<0>(state_);
  }
  /// The value; MisuseError on a failure.
  T& value() & {
    if (!has_value()) throw MisuseError("Expected::value() on an error: " + ErrorText());
    return std::get<0>(state_);
  }
  /// The value, moved out; MisuseError on a failure.
  T&& value() && {
    if (!has_value()) throw MisuseError("Expected::value() on an error: " + ErrorText());
    return std::get<0>(std::move(state_));
  }
  /// The error; MisuseError on a success.
  const E& error() const {
    if (has_value()) throw MisuseError("Expected::error() on a value");
    return std::get<1>(state_);
  }
  /// The value (checked).
  const T& operator*() const& { return value(); }
  /// The value (checked).
  T& operator*() & { return value(); }
  /// The value, moved out (checked).
  T&& operator*() && { return std::move(*this).value(); }
  /// Member access to the value (checked).
  const T* operator->() const { return &value(); }
  /// Member access to the value (checked).
  T* operator->() { return &value(); }

 private:
  std::string ErrorText() const {
    if constexpr (requires(const E& e) { e.Text(); }) {
      return std::string(std::get<1>(state_).Text());
    } else {
      return "(error)";
    }
  }
  std::variant<T, E> state_;
};

/// Success without a value, or an error of E.
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  /// A success.
  Expected() = default;
  /// A failure holding `e`.
  Expected(E e) : error_(std::move(e)) {}  // NOLINT
  /// A failure from an error derived from E (kept as E).
  template <class D, std::enable_if_t<std::is_base_of_v<E, D> && !std::is_same_v<E, D>, int> = 0>
  Expected(const D& e) : error_(static_cast<const E&>(e)) {}  // NOLINT

  /// True on success.
  bool has_value() const { return !error_.has_value(); }
  /// True on success.
  explicit operator bool() const { return has_value(); }
  /// Checks for success; MisuseError on a failure.
  void value() const {
    if (error_) throw MisuseError("Expected::value() on an error");
  }
  /// The error; MisuseError on a success.
  const E& error() const {
    if (!error_) throw MisuseError("Expected::error() on a value");
    return *error_;
  }

 private:
  std::optional<E> error_;
};

}  // namespace ovpolicy::value
