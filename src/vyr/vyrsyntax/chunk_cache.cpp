#include "vyr/vyrsyntax/chunk_cache.h"

#include <array>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>

namespace ovpolicy::vyr::vyrsyntax {
namespace {

constexpr int kMinShift = std::countr_zero(kMinCachedChunk);
constexpr int kSizes = std::countr_zero(kMaxCachedChunk) - kMinShift + 1;

// The kept chunks of each size, each list threaded through the chunks' first words.
struct Kept {
  std::mutex mu;
  std::array<void*, kSizes> heads{};
  std::size_t bytes = 0;
};

// Never destroyed, so that trees freed while the process exits may still give chunks back.
Kept& TheKept() {
  static Kept* kept = new Kept;
  return *kept;
}

int SlotOf(std::size_t size) { return std::countr_zero(size) - kMinShift; }

void* NextOf(void* chunk) {
  void* next;
  std::memcpy(&next, chunk, sizeof next);
  return next;
}

void Free(void* chunk, std::size_t size) noexcept {
  ::operator delete(chunk, std::align_val_t{size});
}

}  // namespace

void* TakeChunk(std::size_t size) {
  Kept& kept = TheKept();
  {
    std::lock_guard<std::mutex> lock(kept.mu);
    void*& head = kept.heads[SlotOf(size)];
    if (head != nullptr) {
      void* chunk = head;
      head = NextOf(chunk);
      kept.bytes -= size;
      return chunk;
    }
  }
  return ::operator new(size, std::align_val_t{size});
}

void GiveBackChunk(void* chunk, std::size_t size) noexcept {
  Kept& kept = TheKept();
  {
    std::lock_guard<std::mutex> lock(kept.mu);
    if (kKeepsFreedChunks && kept.bytes + size <= kCachedChunkLimit) {
      void*& head = kept.heads[SlotOf(size)];
      std::memcpy(chunk, &head, sizeof head);
      head = chunk;
      kept.bytes += size;
      return;
    }
  }
  Free(chunk, size);
}

void ReleaseCachedChunks() noexcept {
  Kept& kept = TheKept();
  std::lock_guard<std::mutex> lock(kept.mu);
  for (int slot = 0; slot < kSizes; ++slot) {
    const std::size_t size = std::size_t{1} << (slot + kMinShift);
    for (void* chunk = kept.heads[slot]; chunk != nullptr;) {
      void* next = NextOf(chunk);
      Free(chunk, size);
      chunk = next;
    }
    kept.heads[slot] = nullptr;
  }
  kept.bytes = 0;
}

std::size_t CachedChunkBytes() noexcept {
  Kept& kept = TheKept();
  std::lock_guard<std::mutex> lock(kept.mu);
  return kept.bytes;
}

}  // namespace ovpolicy::vyr::vyrsyntax
