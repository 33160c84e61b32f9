// Hands the items a parse collected for one object or array on to the node's own list.
#pragma once

// Thread-safety: one thread at a time (the parser's).

#include "vyr/json/node.h"
#include "vyr/json/node_arena.h"
#include "vyr/json/scratch_list.h"
#include "vyr/json/segmented_list.h"

namespace ovpolicy::vyr::json {

/// Moves the collected items of a list longer than one run into `out` (empty) run by run.
void KeepLongAttrs(ScratchList<ObjectAttr>& attrs, SegmentedList<ObjectAttr>& out);
/// Moves the collected items of a list longer than one run into `out` (empty) run by run.
void KeepLongValues(ScratchList<NodePtr>& values, SegmentedList<NodePtr>& out);

/// Moves the collected properties into a list in `arena`; `attrs` is left empty for reuse.
/// A short list (the common case) becomes the one run in a single move, as a plain array would.
inline SegmentedList<ObjectAttr> KeepAttrs(ScratchList<ObjectAttr>& attrs, NodeArena* arena) {
  SegmentedList<ObjectAttr> own{NodeArenaAllocator<ObjectAttr>(arena)};
  if (attrs.Size() <= SegmentedList<ObjectAttr>::kRunItems) {
    attrs.MoveInto(own.FirstRun());
  } else {
    KeepLongAttrs(attrs, own);
  }
  return own;
}
/// Moves the collected elements into a list in `arena`; `values` is left empty for reuse.
/// A short list (the common case) becomes the one run in a single move, as a plain array would.
inline SegmentedList<NodePtr> KeepValues(ScratchList<NodePtr>& values, NodeArena* arena) {
  SegmentedList<NodePtr> own{NodeArenaAllocator<NodePtr>(arena)};
  if (values.Size() <= SegmentedList<NodePtr>::kRunItems) {
    values.MoveInto(own.FirstRun());
  } else {
    KeepLongValues(values, own);
  }
  return own;
}

}  // namespace ovpolicy::vyr::json
