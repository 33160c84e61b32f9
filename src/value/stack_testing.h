#pragma once

// Thread-safety: test helper; each call runs on its own thread.

// Test threads with a chosen stack, for the tests that recurse through deep values.

#include <pthread.h>

#include <gtest/gtest.h>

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

/// The stack of a thread that recurses through values of the greatest depth: 2 MiB, as a
/// worker thread may have, and 32 MiB under the sanitizers, whose frames are several times
/// larger (and hold redzones around every local).
#ifdef OVPOLICY_VALUE_TEST_SANITIZED
inline constexpr std::size_t kDeepValueStack = std::size_t{32} << 20;
#else
inline constexpr std::size_t kDeepValueStack = std::size_t{2} << 20;
#endif

/// Runs `f` on a new thread with a stack of `bytes` and joins it.
inline void RunOnStack(std::size_t bytes, const std::function<void()>& f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t t;
  auto body = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, body, const_cast<std::function<void()>*>(&f)), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace ovpolicy::value::testing
