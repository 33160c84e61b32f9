#include "stackguard/stack_guard.h"

#include <pthread.h>

#include <gtest/gtest.h>

namespace ovpolicy::stackguard {
namespace {

// Recurses until the guard trips; returns the depth reached, or -1 past `cap` levels.
[[gnu::noinline]] int Dive(const char* limit, int depth, int cap) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (StackBeyond(limit)) return depth;
  if (depth >= cap) return -1;
  const int r = Dive(limit, depth + 1, cap);
  return r + pad[0] * 0;
}

void* DiveOnThread(void* out) {
  *static_cast<int*>(out) = Dive(ThreadStackLimit(), 0, 1 << 20);
  return nullptr;
}

TEST(StackGuard, TripsBeforeASmallThreadStackOverflows) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 1 << 20), 0);
  int depth = 0;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, DiveOnThread, &depth), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  EXPECT_GT(depth, 100);  // most of the stack was usable
}

TEST(StackGuard, MainThreadHasRoom) {
  const char* limit = ThreadStackLimit();
  ASSERT_NE(limit, nullptr);
  EXPECT_FALSE(StackBeyond(limit));
}

}  // namespace
}  // namespace ovpolicy::stackguard
