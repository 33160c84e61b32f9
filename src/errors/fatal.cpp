/*
 * Prints a message and aborts, flushing first because abort need not flush streams.
 */
#include "errors/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace ovpolicy::errors {

void Fatal(std::string_view message) {
  // The explicit length is needed because a string_view may lack a terminating zero.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace ovpolicy::errors
