/*
 * Prints the message as one line on standard error, then ends the process.
 */
#include "policy/types/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace ovpolicy::policy::types {

void Fatal(std::string_view message) {
  // The precision bounds the read, since a string_view need not end in a null character.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

}  // namespace ovpolicy::policy::types
