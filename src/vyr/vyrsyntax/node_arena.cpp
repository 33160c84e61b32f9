#include "vyr/vyrsyntax/node_arena.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace ovpolicy::vyr::vyrsyntax {

namespace {

// Chunks double from the first one's size up to this one: a small parse takes little memory,
// a large one few chunks.
constexpr std::size_t kMaxChunk = std::size_t{1} << 20;

}  // namespace

NodeArena::~NodeArena() {
  for (std::byte* c : chunks_) ::operator delete(c);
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
  auto* chunk = static_cast<std::byte*>(::operator new(size));
  chunks_.push_back(chunk);
  reserved_ += size;
  next_ = chunk;
  end_ = chunk + size;
  nextChunk_ = std::min(nextChunk_ * 2, kMaxChunk);
}

}  // namespace ovpolicy::vyr::vyrsyntax
