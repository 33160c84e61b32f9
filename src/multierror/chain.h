// A view of a list of errors as a chain: each link is one error, unwrapping moves to the next.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "errors/error.h"

namespace ovpolicy::multierror {

/// A test on one error, for `Chain::Is` and `Chain::As`.
using ErrorMatch = std::function<bool(const errors::Error&)>;

/// A non-empty list of errors seen as a chain; walking it with `Unwrap` visits every error of the
/// list in order.
class Chain {
 public:
  /// Makes the chain over `errs`; aborts when it is empty.
  explicit Chain(std::vector<errors::Error> errs);

  /// Returns the text of the first error.
  const std::string& Message() const { return errs_.front().Message(); }
  /// Returns the chain without its first error, or nothing when only one is left.
  std::optional<Chain> Unwrap() const;
  /// Reports whether the first error, or an error it wraps, satisfies `match`.
  bool Is(const ErrorMatch& match) const;
  /// Returns the first error, or an error it wraps, that satisfies `match`, or nullptr.
  const errors::Error* As(const ErrorMatch& match) const;
  /// Returns the chain as one plain error: one link per error of the list, each with that error's
  /// text and wrapping the next link, so following `Cause()` visits the list's texts in order.
  errors::Error AsError() const;
  /// Returns the errors of the chain, the first one first.
  const std::vector<errors::Error>& Errors() const { return errs_; }

 private:
  std::vector<errors::Error> errs_;
};

}  // namespace ovpolicy::multierror
