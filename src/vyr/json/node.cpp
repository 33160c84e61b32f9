/*
 * Object and array destructors pass each held value to ReleaseValue before the list members
 * themselves are destroyed.
 */
#include "vyr/json/node.h"

#include <cstddef>
#include <utility>

namespace ovpolicy::vyr::json {

void ReleaseValue(NodePtr& value) {
  if (!value) return;
  const NodeKind kind = value->Kind();
  if (kind == NodeKind::Object || kind == NodeKind::Array) {
    ReleaseIteratively(std::move(value));
    return;
  }
  // Drops this one reference; a scalar also held elsewhere lives on.
  value.reset();
}

ObjectVal::~ObjectVal() {
  for (std::size_t r = 0, runs = Attrs.RunCount(); r < runs; ++r) {
    for (ObjectAttr& a : Attrs.Run(r)) ReleaseValue(a.Value);
  }
}

ArrayVal::~ArrayVal() {
  for (std::size_t r = 0, runs = Values.RunCount(); r < runs; ++r) {
    // A null element needs no check here, as ReleaseValue returns at once.
    for (NodePtr& v : Values.Run(r)) ReleaseValue(v);
  }
}

}  // namespace ovpolicy::vyr::json
