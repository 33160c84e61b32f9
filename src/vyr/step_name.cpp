/*
 * Stores short names in the object and longer ones in a reference-counted block, with the tag byte
 * telling every copy, move and release which form it handles.
 */
#include "vyr/step_name.h"

#include <new>

namespace ovpolicy::vyr {

StepName::StepName(std::string_view name) {
  if (name.size() <= kInline) {
    if (!name.empty()) std::memcpy(bytes_, name.data(), name.size());
    bytes_[kTag] = static_cast<char>(name.size());
    return;
  }
  void* mem = ::operator new(offsetof(Block, Bytes) + name.size());
  auto* block = ::new (mem) Block{{1}, static_cast<std::uint32_t>(name.size()), {}};
  std::memcpy(block->Bytes, name.data(), name.size());
  const auto size = static_cast<std::uint32_t>(name.size());
  std::memcpy(bytes_, &block, sizeof block);
  std::memcpy(bytes_ + sizeof block, &size, sizeof size);
  bytes_[kTag] = static_cast<char>(kLongTag);
}

StepName::StepName(const StepName& other) noexcept {
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  // Relaxed order is enough to add a reference: other already holds one, so the count cannot reach
  // zero meanwhile.
  if (IsLong()) LongBlock()->Refs.fetch_add(1, std::memory_order_relaxed);
}

StepName::StepName(StepName&& other) noexcept {
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  // Clearing the tag hands the reference over with the count unchanged; otherwise both destructors
  // would drop it.
  other.bytes_[kTag] = 0;
}

StepName& StepName::operator=(const StepName& other) noexcept {
  if (this != &other) {
    StepName copy(other);
    *this = std::move(copy);
  }
  return *this;
}

StepName& StepName::operator=(StepName&& other) noexcept {
  if (this != &other) {
    Drop();
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.bytes_[kTag] = 0;
  }
  return *this;
}

void StepName::Drop() noexcept {
  if (!IsLong()) return;
  Block* block = LongBlock();
  // Acquire-release order makes the other holders' use of the block happen before the last one
  // frees it.
  if (block->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block->~Block();
    ::operator delete(block);
  }
  bytes_[kTag] = 0;
}

}  // namespace ovpolicy::vyr
