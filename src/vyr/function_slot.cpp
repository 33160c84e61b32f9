#include "vyr/function_slot.h"

#include <utility>

namespace ovpolicy::vyr {

FunctionSlot::FunctionSlot(FunctionMap map) {
  auto made = std::make_shared<FunctionMap>(std::move(map));
  own_ = made.get();
  map_ = std::move(made);
}

FunctionSlot::FunctionSlot(std::optional<FunctionMap> map) {
  if (map) *this = FunctionSlot(std::move(*map));
}

IndexedFunctionMap::IndexedFunctionMap(FunctionMap map) : map_(std::move(map)) {
  index_.reserve(map_.size());
  for (const auto& [name, fn] : map_) index_.emplace(name, &fn);
}

const std::shared_ptr<const value::Function>* IndexedFunctionMap::Find(
    std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : it->second;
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
