// A list of errors gathered into one error value.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "multierror/chain.h"

namespace ovpolicy::multierror {

/// Makes the text of a list of errors.
using ErrorFormatFunc = std::function<std::string(const std::vector<errors::Error>&)>;

/// The default text of a list: "1 error occurred:\n\t* %s\n\n" for one error, otherwise
/// "%d errors occurred:\n\t%s\n\n" with each error as "* %s", joined by "\n\t".
std::string ListFormatFunc(const std::vector<errors::Error>& errs);

/// A list of errors, in the order appended, that reads as one error.
class Error {
 public:
  /// The errors, in the order appended.
  std::vector<errors::Error> Errors;
  /// Makes the text of `Errors`; empty means `ListFormatFunc`.
  ErrorFormatFunc ErrorFormat;

  /// Appends each argument: a plain error as it is, an error list's errors one by one, and
  /// nothing for an absent error or list (std::nullopt, an empty optional, a null pointer).
  /// Returns this list.
  template <class... Args>
  Error& Append(Args&&... errs) {
    (AppendOne(std::forward<Args>(errs)), ...);
    return *this;
  }

  /// Returns the text of the list, made by `ErrorFormat` or else `ListFormatFunc`.
  std::string Message() const;
  /// Returns nothing for an empty list, else the list as a plain error (`AsError`).
  std::optional<errors::Error> ErrorOrNil() const;
  /// Returns the list as a plain error: its text, wrapping what `Unwrap` gives.
  errors::Error AsError() const;
  /// Returns `Errors`.
  const std::vector<errors::Error>& WrappedErrors() const { return Errors; }
  /// Returns nothing for an empty list, the single error of a list of one, and otherwise the
  /// chain view over a copy of the errors (`Chain::AsError`).
  std::optional<errors::Error> Unwrap() const;
  /// Returns the chain view over a copy of the errors, or nothing for an empty list.
  std::optional<Chain> ChainView() const;

  /// Returns the number of errors.
  std::size_t Len() const { return Errors.size(); }
  /// Reports whether error `i`'s text sorts before error `j`'s in byte order.
  bool Less(std::size_t i, std::size_t j) const;
  /// Swaps errors `i` and `j`.
  void Swap(std::size_t i, std::size_t j);
  /// Sorts the errors by their texts in byte order (equal texts keep their order).
  void Sort();

  /// Returns a debugging text of the record: the quoted texts and whether a format is set.
  std::string DebugString() const;

 private:
  void AppendOne(const errors::Error& e) { Errors.push_back(e); }
  void AppendOne(errors::Error&& e) { Errors.push_back(std::move(e)); }
  void AppendOne(const std::optional<errors::Error>& e) {
    if (e) Errors.push_back(*e);
  }
  void AppendOne(const Error& list);
  void AppendOne(const Error* list) {
    if (list != nullptr) AppendOne(*list);
  }
  void AppendOne(const std::optional<Error>& list) {
    if (list) AppendOne(*list);
  }
  void AppendOne(std::nullopt_t) {}
  void AppendOne(std::nullptr_t) {}
};

/// Appends `errs` to `list` and returns the same list.
template <class... Args>
Error& Append(Error& list, Args&&... errs) {
  return list.Append(std::forward<Args>(errs)...);
}

/// Returns `list` with `errs` appended.
template <class... Args>
Error Append(Error&& list, Args&&... errs) {
  list.Append(std::forward<Args>(errs)...);
  return std::move(list);
}

/// Returns a new list of `first` followed by `errs`.
template <class... Args>
Error Append(const errors::Error& first, Args&&... errs) {
  Error list;
  list.Append(first, std::forward<Args>(errs)...);
  return list;
}

/// Returns a new list of `first` (when present) followed by `errs`.
template <class... Args>
Error Append(const std::optional<errors::Error>& first, Args&&... errs) {
  Error list;
  list.Append(first, std::forward<Args>(errs)...);
  return list;
}

/// Returns a new list of `errs`: an absent first error or list counts as a new empty list.
template <class... Args>
Error Append(std::nullopt_t, Args&&... errs) {
  Error list;
  list.Append(std::forward<Args>(errs)...);
  return list;
}

}  // namespace ovpolicy::multierror
