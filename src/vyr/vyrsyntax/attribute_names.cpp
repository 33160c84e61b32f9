#include "vyr/vyrsyntax/attribute_names.h"

#include <functional>
#include <string_view>

namespace ovpolicy::vyr::vyrsyntax {

namespace {

// Up to this many attributes a name is compared with each one before it.
constexpr std::size_t kScanned = 16;

std::size_t HashOf(const Attribute& attr) { return std::hash<std::string_view>()(attr.Name); }

}  // namespace

const Attribute* AttributeNames::Add(const Attribute* attr) {
  const std::size_t count = shared_.size() - first_;
  if (count < kScanned) {
    for (std::size_t i = 0; i < count; ++i) {
      if (At(i).Name == attr->Name) return &At(i);
    }
    shared_.push_back(attr);
    return nullptr;
  }
  // Past the scanned ones, the index keeps at most half its slots full.
  if (2 * (count + 1) > index_.size()) Rehash();
  const std::size_t slot = Slot(*attr, HashOf(*attr));
  if (index_[slot] != 0) return &At(index_[slot] - 1);
  index_[slot] = static_cast<std::uint32_t>(count + 1);
  shared_.push_back(attr);
  return nullptr;
}

std::size_t AttributeNames::Slot(const Attribute& attr, std::size_t hash) const {
  const std::size_t mask = index_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t at = index_[slot];
    if (at == 0 || At(at - 1).Name == attr.Name) return slot;
  }
}

void AttributeNames::Rehash() {
  const std::size_t count = shared_.size() - first_;
  std::size_t size = 2 * kScanned;
  while (size < 2 * (count + 1)) size *= 2;
  index_.assign(size, 0);
  for (std::size_t i = 0; i < count; ++i) {
    index_[Slot(At(i), HashOf(At(i)))] = static_cast<std::uint32_t>(i + 1);
  }
}

void AttributeNames::MoveInto(NameTable<Attribute>& table) {
  // The index goes first: the table is made while the parse's memory is at its height.
  std::vector<std::uint32_t>().swap(index_);
  const auto first = shared_.begin() + static_cast<std::ptrdiff_t>(first_);
  table.Assign(first, shared_.end());
  shared_.erase(first, shared_.end());
}

}  // namespace ovpolicy::vyr::vyrsyntax
