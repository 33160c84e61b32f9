// The checks that the preparation framework runs once every file is parsed.
#pragma once

#include "vyr/diagnostic.h"

// Thread-safety: interfaces called by the preparing thread.
namespace ovpolicy::policy::runtime::framework {

/// Checks the shared record `T` once every parser has run.
template <class T>
class Validator {
 public:
  virtual ~Validator() = default;

  /// The problems found in `data`.
  virtual vyr::Diagnostics Validate(const T& data) = 0;
};

}  // namespace ovpolicy::policy::runtime::framework
