#include "arena/arena.h"

#include <cstddef>

namespace ovpolicy::arena {

void* AllocateChunk(std::size_t size) {
  // A chunk of one huge page is a page of its own; a smaller one comes from the chunk cache; a
  // larger one, for one large list, is a large block.
  if (size == kHugePageBytes) return AllocateHugePage();
  if (size < kHugePageBytes) return TakeChunk(size);
  return AllocateLargeBlock(size);
}

void FreeChunk(void* chunk, std::size_t size) noexcept {
  if (size == kHugePageBytes) {
    FreeHugePage(chunk);
  } else if (size < kHugePageBytes) {
    GiveBackChunk(chunk, size);
  } else {
    FreeLargeBlock(chunk, size);
  }
}

ChunkList::~ChunkList() {
  for (std::byte* chunk = newest_; chunk != nullptr;) {
    const Header header = HeaderOf(chunk);
    FreeChunk(chunk, header.Size);
    chunk = header.Prev;
  }
}

std::byte* ChunkList::New(std::size_t size, const void* owner) {
  auto* chunk = static_cast<std::byte*>(AllocateChunk(size));
  WriteHeader(chunk, Header{owner, newest_, size, chunk + size});
  newest_ = chunk;
  reserved_ += size;
  return chunk;
}

}  // namespace ovpolicy::arena
