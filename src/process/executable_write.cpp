/*
 * Makes each writer a shared holder of one process-wide lock, created at first use.
 */
#include "process/executable_write.h"

namespace ovpolicy::process {

namespace detail {
sync::SharedMutex& ExecutableWriteLock() {
  static sync::SharedMutex mu;
  return mu;
}
}  // namespace detail

ExecutableWrite::ExecutableWrite() : lock_(detail::ExecutableWriteLock()) {}

}  // namespace ovpolicy::process
