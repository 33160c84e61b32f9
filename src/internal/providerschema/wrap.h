// Wrapping an error under a prefix, the cause kept reachable.
#pragma once

#include <string>

#include "errors/error.h"

// Thread-safety: stateless.
namespace ovpolicy::internal::providerschema {

/// "PREFIX: CAUSE" wrapping `cause`.
inline errors::Error Wrap(const std::string& prefix, const errors::Error& cause) {
  return errors::Error(prefix + ": " + cause.Message(), cause);
}

}  // namespace ovpolicy::internal::providerschema
