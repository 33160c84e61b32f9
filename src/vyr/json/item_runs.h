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

/// Moves the collected `items` into a list in `arena`, leaving `items` empty for reuse: a short
/// list (the common case) becomes the one run in a single move, as a plain array would; a longer
/// one goes through `keepLong`.
template <class T>
inline SegmentedList<T> KeepItems(ScratchList<T>& items, NodeArena* arena,
                                  void (*keepLong)(ScratchList<T>&, SegmentedList<T>&)) {
  SegmentedList<T> own{NodeArenaAllocator<T>(arena)};
  if (items.Size() <= SegmentedList<T>::kRunItems) {
    items.MoveInto(own.FirstRun());
  } else {
    keepLong(items, own);
  }
  return own;
}

/// Moves the collected properties into a list in `arena`; `attrs` is left empty for reuse.
inline SegmentedList<ObjectAttr> KeepAttrs(ScratchList<ObjectAttr>& attrs, NodeArena* arena) {
  return KeepItems(attrs, arena, &KeepLongAttrs);
}
/// Moves the collected elements into a list in `arena`; `values` is left empty for reuse.
inline SegmentedList<NodePtr> KeepValues(ScratchList<NodePtr>& values, NodeArena* arena) {
  return KeepItems(values, arena, &KeepLongValues);
}

}  // namespace ovpolicy::vyr::json
