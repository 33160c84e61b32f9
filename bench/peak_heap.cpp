#include "peak_heap.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "arena/huge_pages.h"

namespace {

std::atomic<bool> gCounting{false};
std::atomic<std::int64_t> gLive{0};
std::atomic<std::int64_t> gPeak{0};
std::atomic<std::int64_t> gAllocations{0};

// Adds `n` bytes (negative when freed) to the live count and raises the peak to it.
void AddLive(std::int64_t n) {
  const std::int64_t live = gLive.fetch_add(n, std::memory_order_relaxed) + n;
  std::int64_t peak = gPeak.load(std::memory_order_relaxed);
  while (live > peak && !gPeak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {}
}

void CountAlloc(void* p) {
  if (p == nullptr || !gCounting.load(std::memory_order_relaxed)) return;
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  AddLive(static_cast<std::int64_t>(malloc_usable_size(p)));
}

void CountFree(void* p) {
  if (p == nullptr || !gCounting.load(std::memory_order_relaxed)) return;
  gLive.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

void CountHugePage(std::ptrdiff_t bytes) {
  if (gCounting.load(std::memory_order_relaxed)) AddLive(bytes);
}

}  // namespace

namespace ovpolicy::bench {

HeapUse MeasureHeap(const std::function<void()>& fn) {
  gLive.store(0);
  gPeak.store(0);
  gAllocations.store(0);
  arena::SetHugePageHook(CountHugePage);
  gCounting.store(true);
  fn();
  gCounting.store(false);
  arena::SetHugePageHook(nullptr);
  return HeapUse{gPeak.load(), gLive.load(), gAllocations.load()};
}

std::int64_t PeakHeapBytes(const std::function<void()>& fn) { return MeasureHeap(fn).Peak; }

}  // namespace ovpolicy::bench

// Counting replacements of the global allocation functions. Kept out of line, so the compiler
// pairs each new with its delete rather than with malloc and free. A block freed while counting
// that was allocated before it began lowers the count; the peak is still the high-water mark.
[[gnu::noinline]] void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  CountAlloc(p);
  return p;
}
void* operator new[](std::size_t n) { return ::operator new(n); }
[[gnu::noinline]] void* operator new(std::size_t n, std::align_val_t align) {
  const auto a = static_cast<std::size_t>(align);
  void* p = std::aligned_alloc(a, (std::max<std::size_t>(n, 1) + a - 1) / a * a);
  if (p == nullptr) throw std::bad_alloc();
  CountAlloc(p);
  return p;
}
void* operator new[](std::size_t n, std::align_val_t align) { return ::operator new(n, align); }
[[gnu::noinline]] void operator delete(void* p) noexcept {
  CountFree(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { ::operator delete(p); }
