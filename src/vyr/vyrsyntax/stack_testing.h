// Test helpers for inputs that must not exhaust a small thread stack.
#pragma once

// Thread-safety: test helper; each call runs on its own thread.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>

namespace ovpolicy::vyr::vyrsyntax::testutil {

/// `s` written `n` times.
inline std::string Repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n < 0 ? 0 : n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

/// Runs `fn` on a new thread with a stack of `bytes` and waits for it.
inline void RunOnStack(std::size_t bytes, const std::function<void()>& fn) {
  auto run = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace ovpolicy::vyr::vyrsyntax::testutil
