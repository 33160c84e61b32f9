// The stack test on threads with stacks of every size, and on a stack of the program's own.

#include "vyr/stack_depth.h"

#include <pthread.h>
#include <ucontext.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "value/stack_testing.h"

namespace ovpolicy::vyr {
namespace {

using value::testing::RunOnStack;

constexpr std::size_t kPad = 512;

std::uintptr_t Frame() { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

// Recurses, with frames of at least `kPad` bytes, until the stack test refuses; returns the
// number of levels entered and sets `lowest` to the frame of the refused level.
[[gnu::noinline]] int Recurse(int depth, std::uintptr_t& lowest) {
  volatile char pad[kPad];
  pad[0] = static_cast<char>(depth);
  if (StackNearlyExhausted()) {
    lowest = Frame();
    return depth;
  }
  const int reached = Recurse(depth + 1, lowest);
  pad[kPad - 1] = static_cast<char>(reached);  // keeps the call from being a tail call
  return reached + (pad[0] - static_cast<char>(depth));
}

struct Probe {
  int depth = 0;
  std::uintptr_t lowest = 0;
  std::uintptr_t stackLow = 0;
  std::uintptr_t stackHigh = 0;
  std::uint64_t refusals = 0;
};

Probe ProbeOnStack(std::size_t bytes) {
  Probe p;
  EXPECT_TRUE(RunOnStack(bytes, [&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    void* addr = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(pthread_attr_getstack(&attr, &addr, &size), 0);
    pthread_attr_destroy(&attr);
    p.stackLow = reinterpret_cast<std::uintptr_t>(addr);
    p.stackHigh = p.stackLow + size;
    const std::uint64_t before = StackRefusals();
    p.depth = Recurse(0, p.lowest);
    p.refusals = StackRefusals() - before;
  }));
  return p;
}

// Every stack, however small, stops the recursion with its reserve still free, and a larger
// stack lets it go deeper.
TEST(StackDepthTest, StopsBeforeTheStackEnds) {
  OVPOLICY_SKIP_WITHOUT_SMALL_STACKS();
  const std::vector<std::size_t> sizes = {64u << 10, 128u << 10, 256u << 10, 1u << 20, 16u << 20};
  int previous = 0;
  for (std::size_t bytes : sizes) {
    SCOPED_TRACE(bytes);
    Probe p = ProbeOnStack(bytes);
    const std::size_t size = p.stackHigh - p.stackLow;
    const std::size_t reserve = std::min(kStackReserve, size / 2);
    // The refused level lies below the line by less than one level's frames.
    EXPECT_GE(p.lowest + 4 * kPad, p.stackLow + reserve);
    EXPECT_LT(p.lowest, p.stackLow + reserve);
    EXPECT_GT(p.depth, previous);
    EXPECT_EQ(p.refusals, 1u);
    previous = p.depth;
  }
  EXPECT_GT(previous, 1000);  // 16 MiB: thousands of levels
}

TEST(StackDepthTest, RoomOnTheMainThread) {
  const std::uint64_t before = StackRefusals();
  EXPECT_FALSE(StackNearlyExhausted());
  EXPECT_EQ(StackRefusals(), before);
}

// Code on a stack the program allocated itself gets no room: the test cannot know its extent.
void OnForeignStack(bool& exhausted) {
  static thread_local bool* out = nullptr;
  out = &exhausted;
  std::vector<char> stack(256u << 10);
  ucontext_t main{};
  ucontext_t fiber{};
  ASSERT_EQ(getcontext(&fiber), 0);
  fiber.uc_stack.ss_sp = stack.data();
  fiber.uc_stack.ss_size = stack.size();
  fiber.uc_link = &main;
  makecontext(
      &fiber, [] { *out = StackNearlyExhausted(); }, 0);
  ASSERT_EQ(swapcontext(&main, &fiber), 0);
}

TEST(StackDepthTest, ForeignStackIsExhausted) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers do not follow stack switches";
#endif
  // After the thread's stack was noted, and as the thread's first test.
  EXPECT_FALSE(StackNearlyExhausted());
  bool noted = false;
  OnForeignStack(noted);
  EXPECT_TRUE(noted);
  bool first = false;
  std::thread([&] { OnForeignStack(first); }).join();
  EXPECT_TRUE(first);
  EXPECT_FALSE(StackNearlyExhausted());
}

}  // namespace
}  // namespace ovpolicy::vyr
