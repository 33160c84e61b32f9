#include "vyr/json/item_runs.h"

// Kept apart from the parser, so that the list code does not take the parser's inlining room.

namespace ovpolicy::vyr::json {

SegmentedList<ObjectAttr> KeepAttrs(ScratchList<ObjectAttr>& attrs, NodeArena* arena) {
  SegmentedList<ObjectAttr> own{NodeArenaAllocator<ObjectAttr>(arena)};
  attrs.MoveIntoRuns(own);
  return own;
}

SegmentedList<NodePtr> KeepValues(ScratchList<NodePtr>& values, NodeArena* arena) {
  SegmentedList<NodePtr> own{NodeArenaAllocator<NodePtr>(arena)};
  values.MoveIntoRuns(own);
  return own;
}

}  // namespace ovpolicy::vyr::json
