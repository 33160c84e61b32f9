// The peak heap use of one call, counted by replacements of the global allocation functions
// (peak_heap.cpp) and the arena's hook for the huge pages it maps outside the heap.
#pragma once

#include <cstdint>
#include <functional>

namespace ovpolicy::bench {

/// Heap and arena bytes of one call beyond what was in use when it started.
struct HeapUse {
  std::int64_t Peak;         ///< the most held at once
  std::int64_t Held;         ///< what the call still held when it returned
  std::int64_t Allocations;  ///< the blocks it allocated through the global operator new
};

/// The heap use of `fn`. Counting is process-wide: run nothing else at the same time.
HeapUse MeasureHeap(const std::function<void()>& fn);

/// The highest number of heap and arena bytes that `fn` held at once beyond what was in use
/// when it started. Counting is process-wide: run nothing else at the same time.
std::int64_t PeakHeapBytes(const std::function<void()>& fn);

}  // namespace ovpolicy::bench
