// Wrapping an error under a prefix, the cause kept reachable.
#pragma once

#include <string>

#include "errors/error.h"

// Thread-safety: stateless.
namespace ovpolicy::errors {

/// "PREFIX: CAUSE" wrapping `cause`.
inline Error Wrap(const std::string& prefix, const Error& cause) {
  return Error(prefix + ": " + cause.Message(), cause);
}

}  // namespace ovpolicy::errors
