// Hands the items a parse collected for one object or array on to the node's own list.
#pragma once

// Thread-safety: one thread at a time (the parser's).

#include "vyr/json/node.h"
#include "vyr/json/node_arena.h"
#include "vyr/json/scratch_list.h"
#include "vyr/json/segmented_list.h"

namespace ovpolicy::vyr::json {

/// Moves the collected properties into a list in `arena`; `attrs` is left empty for reuse.
SegmentedList<ObjectAttr> KeepAttrs(ScratchList<ObjectAttr>& attrs, NodeArena* arena);
/// Moves the collected elements into a list in `arena`; `values` is left empty for reuse.
SegmentedList<NodePtr> KeepValues(ScratchList<NodePtr>& values, NodeArena* arena);

}  // namespace ovpolicy::vyr::json
