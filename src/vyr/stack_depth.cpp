#include "vyr/stack_depth.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace ovpolicy::vyr {
namespace detail {

constinit thread_local StackWindow tlsStackWindow;

}  // namespace detail
namespace {

/// The gap the kernel keeps between a growing main-thread stack and the mapping below it.
constexpr std::size_t kMainStackGap = 1024 * 1024;

/// The calling thread's stack as [low, high), or false when it cannot be learnt.
bool ThreadStack(std::uintptr_t& low, std::uintptr_t& high) {
#if defined(__linux__)
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* addr = nullptr;
  std::size_t size = 0;
  const int rc = pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || addr == nullptr || size == 0) return false;
  low = reinterpret_cast<std::uintptr_t>(addr);
  high = low + size;
  // The main thread's stack grows on demand. When its limit is larger than the room up to the
  // mapping below, the size reported reaches that mapping, but the kernel stops the stack
  // short of it by a gap.
  if (getpid() == gettid()) {
    rlimit rl{};
    if (getrlimit(RLIMIT_STACK, &rl) == 0 && (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > size)) {
      low += std::min(kMainStackGap, size / 2);
    }
  }
  return true;
#else
  (void)low;
  (void)high;
  return false;
#endif
}

}  // namespace

namespace detail {

bool StackNearlyExhaustedSlow(std::uintptr_t frame) {
  StackWindow& w = tlsStackWindow;
  if (w.High != 0) {  // noted before: the frame lies outside the window
    ++w.Refusals;
    return true;
  }
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
  if (!ThreadStack(low, high)) {
    // Unknown extent: assume a small stack below this frame, with no known top.
    low = frame > kAssumedStackSize ? frame - kAssumedStackSize : 0;
    high = UINTPTR_MAX;
    w.Low = low + kAssumedStackSize / 2;
  } else {
    w.Low = low + std::min(kStackReserve, (high - low) / 2);
  }
  w.High = high;
  if (frame >= w.Low && frame < w.High) return false;
  ++w.Refusals;
  return true;
}

}  // namespace detail
}  // namespace ovpolicy::vyr
