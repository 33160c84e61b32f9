/*
 * Presents a list of errors as linked causes, by dropping its head or by nesting it into one
 * error.
 */
#include "multierror/chain.h"

#include <cstdlib>
#include <utility>

#include "errors/fatal.h"

namespace ovpolicy::multierror {

Chain::Chain(std::vector<errors::Error> errs) : errs_(std::move(errs)) {
  if (errs_.empty()) errors::Fatal("multierror::Chain made over no errors");
}

std::optional<Chain> Chain::Unwrap() const {
  if (errs_.size() == 1) return std::nullopt;
  return Chain(std::vector<errors::Error>(errs_.begin() + 1, errs_.end()));
}

const errors::Error* Chain::As(const ErrorMatch& match) const {
  // Follows the first error's own causes; later list entries need Unwrap.
  for (const errors::Error* e = &errs_.front(); e != nullptr; e = e->Cause()) {
    if (match(*e)) return e;
  }
  return nullptr;
}

bool Chain::Is(const ErrorMatch& match) const { return As(match) != nullptr; }

errors::Error Chain::AsError() const {
  errors::Error link(errs_.back().Message());
  // Built back to front, as each link owns the next: for a, b, c, first c, then b, then a.
  for (std::size_t i = errs_.size() - 1; i-- > 0;) {
    link = errors::Error(errs_[i].Message(), std::move(link));
  }
  return link;
}

}  // namespace ovpolicy::multierror
