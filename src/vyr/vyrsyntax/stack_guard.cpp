#include "vyr/vyrsyntax/stack_guard.h"

#include <pthread.h>

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// Asks the system for the calling thread's stack. For the main thread this reads the process's
// memory map, far slower than a parse of a small file, so each thread asks once.
const char* QueryStackLimit() {
#if defined(__linux__)
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
  void* low = nullptr;
  std::size_t size = 0;
  const int rc = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || low == nullptr || size <= kStackGuardMargin) return nullptr;
  return static_cast<const char*>(low) + kStackGuardMargin;
#else
  return nullptr;
#endif
}

}  // namespace

const char* ThreadStackLimit() {
  thread_local const char* const limit = QueryStackLimit();
  return limit;
}

}  // namespace ovpolicy::vyr::vyrsyntax
