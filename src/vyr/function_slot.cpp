#include "vyr/function_slot.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace ovpolicy::vyr {
namespace {

// The serial number of the next indexed map.
std::atomic<std::uint64_t> nextSerial{1};

// A name a thread found in an indexed map: the map's serial number, the map's own key and its
// entry. Read only by the map of that serial, which is alive while its search runs.
struct FoundName {
  std::uint64_t Serial = 0;
  std::string_view Key;
  const std::shared_ptr<const value::Function>* Fn = nullptr;
};

// The names found last, by the address of the searched text: a call's name lives in its
// expression, so each call site mostly keeps a slot of its own. Checked by the text itself.
// Thread-safety: one table per thread, never shared.
constexpr std::size_t kFoundSlots = 64;
thread_local std::array<FoundName, kFoundSlots> foundNames;

std::size_t FoundSlot(std::string_view name) {
  return (reinterpret_cast<std::uintptr_t>(name.data()) >> 3) % kFoundSlots;
}

}  // namespace

FunctionSlot::FunctionSlot(FunctionMap map) {
  auto made = std::make_shared<FunctionMap>(std::move(map));
  own_ = made.get();
  map_ = std::move(made);
}

FunctionSlot::FunctionSlot(std::optional<FunctionMap> map) {
  if (map) *this = FunctionSlot(std::move(*map));
}

IndexedFunctionMap::IndexedFunctionMap(FunctionMap map)
    : map_(std::move(map)), serial_(nextSerial.fetch_add(1, std::memory_order_relaxed)) {
  index_.reserve(map_.size());
  for (const auto& [name, fn] : map_) index_.emplace(name, &fn);
}

const std::shared_ptr<const value::Function>* IndexedFunctionMap::Find(
    std::string_view name) const {
  FoundName& found = foundNames[FoundSlot(name)];
  if (found.Serial == serial_ && found.Key == name) return found.Fn;
  auto it = index_.find(name);
  if (it == index_.end()) return nullptr;
  found = FoundName{serial_, it->first, it->second};
  return it->second;
}

FunctionSlot FunctionSlot::Shared(const std::shared_ptr<const IndexedFunctionMap>& indexed) {
  FunctionSlot slot;
  if (indexed) {
    slot.map_ = std::shared_ptr<const FunctionMap>(indexed, &indexed->Map());
    slot.indexed_ = indexed.get();
  }
  return slot;
}

const std::shared_ptr<const value::Function>* FunctionSlot::Find(std::string_view name) const {
  if (indexed_ != nullptr) return indexed_->Find(name);
  auto it = map_->find(name);
  return it == map_->end() ? nullptr : &it->second;
}

FunctionSlot FunctionSlot::Shared(std::shared_ptr<const FunctionMap> map) {
  FunctionSlot slot;
  slot.map_ = std::move(map);
  return slot;
}

FunctionMap& FunctionSlot::Mutable() {
  // A copy of the slot shares the map, so only a map this slot made and holds alone is
  // written in place.
  if (own_ == nullptr || map_.use_count() != 1) {
    auto made = map_ ? std::make_shared<FunctionMap>(*map_) : std::make_shared<FunctionMap>();
    own_ = made.get();
    map_ = std::move(made);
    indexed_ = nullptr;
  }
  return *own_;
}

}  // namespace ovpolicy::vyr
