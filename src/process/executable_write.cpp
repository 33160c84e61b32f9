#include "process/executable_write.h"

namespace ovpolicy::process {

namespace detail {
std::shared_mutex& ExecutableWriteLock() {
  static std::shared_mutex mu;
  return mu;
}
}  // namespace detail

ExecutableWrite::ExecutableWrite() : lock_(detail::ExecutableWriteLock()) {}

}  // namespace ovpolicy::process
