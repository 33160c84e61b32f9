// A legacy-reader error at a source position.
#pragma once

#include <string>

#include "errors/error.h"
#include "vyr1/token/pos.h"

// Thread-safety: plain values.
namespace ovpolicy::vyr1::parser {

/// An error and the position it is about; its text is "At POS: ERROR".
struct PosError {
  token::Pos Pos;
  errors::Error Err;

  /// Returns "At %s: %s" of the position text ("L:C", or "-" without one) and the error text.
  std::string Error() const { return "At " + Pos.String() + ": " + Err.Message(); }

  /// Returns the plain error of the same text, wrapping `Err`.
  errors::Error AsError() const { return errors::Error(Error(), Err); }
};

}  // namespace ovpolicy::vyr1::parser
