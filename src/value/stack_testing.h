#pragma once

// Thread-safety: test helper; each call runs on its own thread.

// Test threads with a stack of a chosen, exact size, for the tests that recurse deeply.

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <functional>

namespace ovpolicy::value::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OVPOLICY_VALUE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OVPOLICY_VALUE_TEST_SANITIZED 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define OVPOLICY_VALUE_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OVPOLICY_VALUE_TEST_TSAN 1
#endif
#endif

/// False under the thread sanitizer, which needs about 1 MiB of every thread's stack for
/// itself and cannot start threads on the small stacks the stack-exhaustion tests use.
#ifdef OVPOLICY_VALUE_TEST_TSAN
inline constexpr bool kSmallStacksRunnable = false;
#else
inline constexpr bool kSmallStacksRunnable = true;
#endif

/// Skips the calling test where threads with small stacks cannot be started.
#define OVPOLICY_SKIP_WITHOUT_SMALL_STACKS()             \
  if (!::ovpolicy::value::testing::kSmallStacksRunnable) \
  GTEST_SKIP() << "the thread sanitizer cannot run threads with small stacks"

/// The stack of a thread that recurses through values of the greatest depth: 2 MiB, as a
/// worker thread may have, and 32 MiB under the sanitizers, whose frames are several times
/// larger (and hold redzones around every local).
#ifdef OVPOLICY_VALUE_TEST_SANITIZED
inline constexpr std::size_t kDeepValueStack = std::size_t{32} << 20;
#else
inline constexpr std::size_t kDeepValueStack = std::size_t{2} << 20;
#endif

/// Runs `fn` on a new thread whose stack is exactly `bytes` long (page-rounded, with an
/// inaccessible page below it, so an overflow faults) and waits for it; false when the thread
/// could not be started. The stack is mapped here rather than left to the thread library,
/// which may hand out a larger stack it keeps from an earlier thread.
inline bool RunOnStack(std::size_t bytes, const std::function<void()>& fn) {
  auto run = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t size = (bytes + page - 1) / page * page;
  void* map =
      mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return false;
  char* base = static_cast<char*>(map);
  bool ok = mprotect(base, page, PROT_NONE) == 0;
  pthread_attr_t attr;
  ok = ok && pthread_attr_init(&attr) == 0;
  if (ok) {
    pthread_t thread;
    ok = pthread_attr_setstack(&attr, base + page, size) == 0 &&
         pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&fn)) == 0;
    if (ok) pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
  }
  munmap(map, size + page);
  return ok;
}

}  // namespace ovpolicy::value::testing
