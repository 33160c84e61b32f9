#include "arena/chunk_cache.h"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#include "arena/huge_pages.h"
#include "sync/mutex.h"
#include "sync/thread_annotations.h"

namespace ovpolicy::arena {
namespace {

constexpr int kMinShift = std::countr_zero(kMinCachedChunk);
constexpr int kSizes = std::countr_zero(kMaxCachedChunk) - kMinShift + 1;

// Chunks up to kMaxSlabChunk are cut from slabs: blocks of kSlabBytes mapped on their own and
// aligned to their size, each cut front to back by one thread at a time. A chunk so cut costs
// no heap header and no alignment padding, and taking one is a bump of the cutting thread's
// own slab (the chunks of the many small trees of a directory read on several threads). A
// slab none of whose chunks is in use or kept, and that no thread cuts from, is idle: a few
// idle slabs wait for reuse, the rest go back to the system. Larger chunks, and every chunk under
// the address sanitizer (which then sees each on its own), come from the heap.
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

// Slabs none of whose chunks is in use or kept, up to kIdleSlabs, kept for the next cutter:
// memory the process has touched is far cheaper to reuse than fresh pages from the system.
constexpr std::size_t kIdleSlabs = 32;

struct IdleSlabs {
  sync::Mutex mu;
  std::array<std::byte*, kIdleSlabs> slabs OV_GUARDED_BY(mu) = {};
  std::size_t count OV_GUARDED_BY(mu) = 0;
};

// Never destroyed, so that trees freed while the process exits may still give slabs back.
IdleSlabs& TheIdle() {
  static IdleSlabs* idle = new IdleSlabs;
  return *idle;
}

void UnmapSlab(void* slab) noexcept {
  ::munmap(slab, kSlabBytes);
  NoteMappedBytes(-static_cast<std::ptrdiff_t>(kSlabBytes));
}

// A slab with one reference (its cutter's): an idle one, else a new mapping; null when there
// is no memory.
std::byte* MapSlab() {
  std::byte* slab = nullptr;
  {
    IdleSlabs& idle = TheIdle();
    sync::MutexLock lock(idle.mu);
    if (idle.count > 0) slab = idle.slabs[--idle.count];
  }
  if (slab == nullptr) {
    // Twice the size, so that an aligned slab lies inside; the rest is unmapped at once.
    void* mem =
        ::mmap(nullptr, 2 * kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mem);
    const std::uintptr_t aligned = (start + kSlabBytes - 1) & ~(kSlabBytes - 1);
    if (aligned > start) ::munmap(mem, aligned - start);
    if (const std::uintptr_t end = start + 2 * kSlabBytes; end > aligned + kSlabBytes) {
      ::munmap(reinterpret_cast<void*>(aligned + kSlabBytes), end - aligned - kSlabBytes);
    }
    // Its pages are faulted in as chunks are cut from them. Populated all at once, the rest of
    // each cutting thread's last slab stayed resident unused: 1,000 small files read on eight
    // threads peaked 1.4 MB higher, for no gain in time (validate, eleven interleaved runs).
    slab = reinterpret_cast<std::byte*>(aligned);
    NoteMappedBytes(static_cast<std::ptrdiff_t>(kSlabBytes));
  }
  auto* header = ::new (static_cast<void*>(slab)) SlabHeader{};
  header->live.store(1, std::memory_order_relaxed);
  return slab;
}

// Drops one reference to the slab holding `chunk`; the last makes it idle, or unmaps it when
// enough are idle.
void Unref(const void* chunk) noexcept {
  SlabHeader* header = SlabOf(chunk);
  if (header->live.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  {
    IdleSlabs& idle = TheIdle();
    sync::MutexLock lock(idle.mu);
    if (idle.count < kIdleSlabs) {
      idle.slabs[idle.count++] = reinterpret_cast<std::byte*>(header);
      return;
    }
  }
  UnmapSlab(header);
}

// Unmaps every idle slab.
void ReleaseIdleSlabs() noexcept {
  IdleSlabs& idle = TheIdle();
  sync::MutexLock lock(idle.mu);
  while (idle.count > 0) UnmapSlab(idle.slabs[--idle.count]);
}

// The kept chunks of each size, each list threaded through the chunks' first words.
struct Kept {
  sync::Mutex mu;
  std::array<void*, kSizes> heads OV_GUARDED_BY(mu) = {};
  std::size_t bytes OV_GUARDED_BY(mu) = 0;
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
    ::operator delete (chunk, std::align_val_t{size});
  }
}

// Keeps `chunk` when there is room under the limit; false otherwise. Under the lock.
bool KeepLocked(Kept& kept, void* chunk, std::size_t size) OV_REQUIRES(kept.mu) {
  if (!kKeepsFreedChunks || kept.bytes + size > kCachedChunkLimit) return false;
  void*& head = kept.heads[SlotOf(size)];
  std::memcpy(chunk, &head, sizeof head);
  head = chunk;
  kept.bytes += size;
  kept.any.store(true, std::memory_order_relaxed);
  return true;
}

// The slab the calling thread cuts from, how far it has cut, and the room it skipped there to
// align a chunk, in naturally aligned pieces by size, for its next chunks of those sizes. The
// pieces go with the slab: they are forgotten when the thread moves on to another one.
struct Cutter {
  std::byte* slab = nullptr;
  std::size_t used = 0;
  std::array<std::byte*, kSizes> skipped{};
  ~Cutter() {
    if (slab != nullptr) Unref(slab);
  }
};

thread_local Cutter tlsCutter;

std::byte*& SkippedNext(std::byte* piece) { return *reinterpret_cast<std::byte**>(piece); }

// A chunk of `size` from the calling thread's slab: a piece skipped before, the smallest one
// that holds it, else cut from the slab's free end (from a new slab when it has no room left).
// A larger piece is split in halves down to the chunk's size, the upper halves kept as pieces
// of their own: a tree whose chunks are of a few sizes in turn (its arena, a large chunk of
// nodes, a small one) would otherwise leave holes of sizes that it never asks for.
void* Cut(std::size_t size) {
  Cutter& c = tlsCutter;
  const int slot = SlotOf(size);
  for (int from = slot; from < kSizes; ++from) {
    std::byte*& skipped = c.skipped[from];
    if (skipped == nullptr) continue;
    std::byte* piece = skipped;
    skipped = SkippedNext(piece);
    for (int half = from - 1; half >= slot; --half) {
      std::byte* upper = piece + (std::size_t{1} << (half + kMinShift));
      std::byte*& head = c.skipped[half];
      SkippedNext(upper) = head;
      head = upper;
    }
    SlabOf(piece)->live.fetch_add(1, std::memory_order_relaxed);
    return piece;
  }
  std::size_t at = (c.used + size - 1) & ~(size - 1);
  if (c.slab == nullptr || at + size > kSlabBytes) {
    std::byte* slab = MapSlab();
    if (slab == nullptr) throw std::bad_alloc();
    if (c.slab != nullptr) Unref(c.slab);
    c.slab = slab;
    c.skipped.fill(nullptr);
    c.used = kMinCachedChunk;
    at = (c.used + size - 1) & ~(size - 1);
  }
  while (c.used < at) {
    const std::size_t piece = std::min(c.used & (~c.used + 1), std::bit_floor(at - c.used));
    std::byte*& head = c.skipped[SlotOf(piece)];
    SkippedNext(c.slab + c.used) = head;
    head = c.slab + c.used;
    c.used += piece;
  }
  reinterpret_cast<SlabHeader*>(c.slab)->live.fetch_add(1, std::memory_order_relaxed);
  c.used = at + size;
  return c.slab + at;
}

}  // namespace

void* TakeChunk(std::size_t size) {
  Kept& kept = TheKept();
  if (kept.any.load(std::memory_order_relaxed)) {
    sync::MutexLock lock(kept.mu);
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
  return ::operator new (size, std::align_val_t{size});
}

void GiveBackChunk(void* chunk, std::size_t size) noexcept {
  Kept& kept = TheKept();
  {
    sync::MutexLock lock(kept.mu);
    if (KeepLocked(kept, chunk, size)) return;
  }
  Free(chunk, size);
}

void ReleaseCachedChunks() noexcept {
  Kept& kept = TheKept();
  sync::MutexLock lock(kept.mu);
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
  ReleaseIdleSlabs();
}

std::size_t CachedChunkBytes() noexcept {
  Kept& kept = TheKept();
  sync::MutexLock lock(kept.mu);
  return kept.bytes;
}

}  // namespace ovpolicy::arena
