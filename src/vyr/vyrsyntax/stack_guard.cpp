/*
 * Measures the calling thread's stack through pthreads on Linux and yields its low end raised by
 * the margin, the address StackBeyond compares frames with; elsewhere it yields null.
 */
#include "vyr/vyrsyntax/stack_guard.h"

#include <pthread.h>

namespace ovpolicy::vyr::vyrsyntax {

const char* ThreadStackLimit() {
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

}  // namespace ovpolicy::vyr::vyrsyntax
