/*
 * Registers the collection functions in the caller's map, pairing each "core::" name with a row
 * freshly built by its maker. Assignment replaces whatever the map already held under the same
 * name, so when several registrars fill one map the later one wins. Other entries stay as they
 * were.
 */
#include "stdlib/collection_rows.h"
#include "stdlib/stdlib.h"

namespace ovpolicy::stdlib {

void AddCollectionFunctions(FunctionMap& m) {
  m["core::length"] = MakeLength();
  m["core::element"] = MakeElement();
  m["core::coalescelist"] = MakeCoalesceList();
  m["core::compact"] = MakeCompact();
  m["core::contains"] = MakeContains();
  m["core::distinct"] = MakeDistinct();
  m["core::chunklist"] = MakeChunkList();
  m["core::flatten"] = MakeFlatten();
  m["core::keys"] = MakeKeys();
  m["core::values"] = MakeValues();
  m["core::merge"] = MakeMerge();
  m["core::reverse"] = MakeReverse();
  m["core::setproduct"] = MakeSetProduct();
  m["core::slice"] = MakeSlice();
  m["core::zipmap"] = MakeZipMap();
  m["core::concat"] = MakeConcat();
  m["core::range"] = MakeRange();
  m["core::setunion"] = MakeSetUnion();
  m["core::setintersection"] = MakeSetIntersection();
  m["core::setsubtract"] = MakeSetSubtract();
  m["core::sort"] = MakeSort();
}

}  // namespace ovpolicy::stdlib
