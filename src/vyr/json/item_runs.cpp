#include "vyr/json/item_runs.h"

// The long-list code is kept apart from the parser, so that it does not take the parser's
// inlining room.

namespace ovpolicy::vyr::json {

void KeepLongAttrs(ScratchList<ObjectAttr>& attrs, SegmentedList<ObjectAttr>& out) {
  attrs.MoveIntoRuns(out);
}

void KeepLongValues(ScratchList<NodePtr>& values, SegmentedList<NodePtr>& out) {
  values.MoveIntoRuns(out);
}

}  // namespace ovpolicy::vyr::json
