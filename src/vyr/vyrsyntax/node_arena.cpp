#include "vyr/vyrsyntax/node_arena.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include <sys/mman.h>

namespace ovpolicy::vyr::vyrsyntax {

namespace {

// Chunks double from the first one's size up to this one: a small parse takes little memory,
// a large one few chunks. Chunks of this size are aligned to it and asked for as huge pages,
// so a large tree takes one page fault per chunk rather than one per 4 KiB: faulting in fresh
// memory is most of what parsing a large file first costs.
constexpr std::size_t kMaxChunk = std::size_t{2} << 20;

// Memory for a chunk of `size` bytes.
std::byte* NewChunk(std::size_t size) {
  if (size != kMaxChunk) return static_cast<std::byte*>(::operator new(size));
  void* p = ::operator new(size, std::align_val_t{kMaxChunk});
  // Only advice: where huge pages are off, the chunk is ordinary memory.
  (void)madvise(p, size, MADV_HUGEPAGE);
  return static_cast<std::byte*>(p);
}

// Frees a chunk that NewChunk made for `size` bytes.
void DeleteChunk(std::byte* chunk, std::size_t size) {
  if (size != kMaxChunk) {
    ::operator delete(chunk);
  } else {
    ::operator delete(chunk, std::align_val_t{kMaxChunk});
  }
}

}  // namespace

NodeArena::~NodeArena() {
  for (const auto& [chunk, size] : chunks_) DeleteChunk(chunk, size);
}

void NodeArena::Destroy() noexcept { delete this; }

void* NodeArena::Allocate(std::size_t bytes, std::size_t align) {
  auto p = reinterpret_cast<std::uintptr_t>(next_);
  p = (p + align - 1) & ~(align - 1);
  if (next_ == nullptr || p + bytes > reinterpret_cast<std::uintptr_t>(end_)) {
    Grow(bytes, align);
    p = reinterpret_cast<std::uintptr_t>(next_);
    p = (p + align - 1) & ~(align - 1);
  }
  next_ = reinterpret_cast<std::byte*>(p + bytes);
  return reinterpret_cast<void*>(p);
}

void NodeArena::Grow(std::size_t bytes, std::size_t align) {
  const std::size_t size = std::max(nextChunk_, bytes + align);
  chunks_.reserve(chunks_.size() + 1);
  std::byte* chunk = NewChunk(size);
  chunks_.emplace_back(chunk, size);
  reserved_ += size;
  next_ = chunk;
  end_ = chunk + size;
  nextChunk_ = std::min(nextChunk_ * 2, kMaxChunk);
}

}  // namespace ovpolicy::vyr::vyrsyntax
