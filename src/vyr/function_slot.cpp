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
  }
  return *own_;
}

}  // namespace ovpolicy::vyr
