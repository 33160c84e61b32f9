#include "vyr/vyrsyntax/chunk_cache.h"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "vyr/vyrsyntax/huge_page_allocator.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

constexpr int kMinShift = std::countr_zero(kMinCachedChunk);
constexpr int kSizes = std::countr_zero(kMaxCachedChunk) - kMinShift + 1;

// Chunks up to kMaxSlabChunk are cut from slabs: blocks of kSlabBytes mapped on their own and
// aligned to their size, each cut front to back by one thread at a time. A chunk so cut costs
// no heap header and no alignment padding, and taking one is a bump of the cutting thread's
// own slab (the chunks of the many small trees of a directory read on several threads). A
// slab goes back to the system once none of its chunks is in use or kept and no thread cuts
// from it. Larger chunks, and every chunk under the address sanitizer (which then sees each
// on its own), come from the heap.
constexpr std::size_t kSlabBytes = std::size_t{256} << 10;
constexpr std::size_t kMaxSlabChunk = kSlabBytes / 4;
constexpr bool kUsesSlabs = kKeepsFreedChunks;

// The start of every slab: how many of its chunks are handed out or kept, plus one while a
// thread cuts from it. Its first kMinCachedChunk bytes hold nothing else.
struct SlabHeader {
  std::atomic<std::size_t> live;
};
static_assert(sizeof(SlabHeader) <= kMinCachedChunk);

bool FromSlab(std::size_t size) { return kUsesSlabs && size <= kMaxSlabChunk; }

SlabHeader* SlabOf(const void* chunk) {
  return reinterpret_cast<SlabHeader*>(reinterpret_cast<std::uintptr_t>(chunk) & ~(kSlabBytes - 1));
}

// A new slab with one reference (its cutter's), or null when there is no memory.
std::byte* MapSlab() {
  // Twice the size, so that an aligned slab lies inside; the rest is unmapped at once.
  void* mem = ::mmap(nullptr, 2 * kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mem);
  const std::uintptr_t slab = (start + kSlabBytes - 1) & ~(kSlabBytes - 1);
  if (slab > start) ::munmap(mem, slab - start);
  if (const std::uintptr_t end = start + 2 * kSlabBytes; end > slab + kSlabBytes) {
    ::munmap(reinterpret_cast<void*>(slab + kSlabBytes), end - slab - kSlabBytes);
  }
#ifdef MADV_POPULATE_WRITE
  // Its pages all at once: one call in place of a page fault per 4 KiB as it is cut.
  (void)::madvise(reinterpret_cast<void*>(slab), kSlabBytes, MADV_POPULATE_WRITE);
#endif
  NoteMappedBytes(static_cast<std::ptrdiff_t>(kSlabBytes));
  auto* header = ::new (reinterpret_cast<void*>(slab)) SlabHeader{};
  header->live.store(1, std::memory_order_relaxed);
  return reinterpret_cast<std::byte*>(slab);
}

// Drops one reference to the slab holding `chunk`; the last unmaps it.
void Unref(const void* chunk) noexcept {
  SlabHeader* header = SlabOf(chunk);
  if (header->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    ::munmap(header, kSlabBytes);
    NoteMappedBytes(-static_cast<std::ptrdiff_t>(kSlabBytes));
  }
}

// The kept chunks of each size, each list threaded through the chunks' first words.
struct Kept {
  std::mutex mu;
  std::array<void*, kSizes> heads{};
  std::size_t bytes = 0;
  // Whether any chunk is kept, readable without the lock: the trees of a directory read are
  // all alive at once, so the threads that parse them need not meet at the lock to find none.
  std::atomic<bool> any{false};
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

// Returns a chunk that is neither in use nor kept.
void Free(void* chunk, std::size_t size) noexcept {
  if (FromSlab(size)) {
    Unref(chunk);
  } else {
    ::operator delete(chunk, std::align_val_t{size});
  }
}

// Keeps `chunk` when there is room under the limit; false otherwise. Under the lock.
bool KeepLocked(Kept& kept, void* chunk, std::size_t size) {
  if (!kKeepsFreedChunks || kept.bytes + size > kCachedChunkLimit) return false;
  void*& head = kept.heads[SlotOf(size)];
  std::memcpy(chunk, &head, sizeof head);
  head = chunk;
  kept.bytes += size;
  kept.any.store(true, std::memory_order_relaxed);
  return true;
}

// The slab the calling thread cuts from, and how far it has cut.
struct Cutter {
  std::byte* slab = nullptr;
  std::size_t used = 0;
  ~Cutter() {
    if (slab != nullptr) Unref(slab);
  }
};

thread_local Cutter tlsCutter;

// A chunk of `size` cut from the calling thread's slab (a new one when it has no room left).
// The room skipped to align it is kept, in naturally aligned pieces, while the limit allows.
void* Cut(std::size_t size) {
  Cutter& c = tlsCutter;
  std::size_t at = (c.used + size - 1) & ~(size - 1);
  if (c.slab == nullptr || at + size > kSlabBytes) {
    std::byte* slab = MapSlab();
    if (slab == nullptr) throw std::bad_alloc();
    if (c.slab != nullptr) Unref(c.slab);
    c.slab = slab;
    c.used = kMinCachedChunk;
    at = (c.used + size - 1) & ~(size - 1);
  }
  SlabHeader* header = reinterpret_cast<SlabHeader*>(c.slab);
  if (at > c.used) {
    Kept& kept = TheKept();
    std::lock_guard<std::mutex> lock(kept.mu);
    while (c.used < at) {
      const std::size_t piece = std::min(c.used & (~c.used + 1), std::bit_floor(at - c.used));
      if (KeepLocked(kept, c.slab + c.used, piece)) header->live.fetch_add(1, std::memory_order_relaxed);
      c.used += piece;
    }
  }
  header->live.fetch_add(1, std::memory_order_relaxed);
  c.used = at + size;
  return c.slab + at;
}

}  // namespace

void* TakeChunk(std::size_t size) {
  Kept& kept = TheKept();
  if (kept.any.load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> lock(kept.mu);
    void*& head = kept.heads[SlotOf(size)];
    if (head != nullptr) {
      void* chunk = head;
      head = NextOf(chunk);
      kept.bytes -= size;
      if (kept.bytes == 0) kept.any.store(false, std::memory_order_relaxed);
      return chunk;
    }
  }
  if (FromSlab(size)) return Cut(size);
  return ::operator new(size, std::align_val_t{size});
}

void GiveBackChunk(void* chunk, std::size_t size) noexcept {
  Kept& kept = TheKept();
  {
    std::lock_guard<std::mutex> lock(kept.mu);
    if (KeepLocked(kept, chunk, size)) return;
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
  kept.any.store(false, std::memory_order_relaxed);
}

std::size_t CachedChunkBytes() noexcept {
  Kept& kept = TheKept();
  std::lock_guard<std::mutex> lock(kept.mu);
  return kept.bytes;
}

}  // namespace ovpolicy::vyr::vyrsyntax
