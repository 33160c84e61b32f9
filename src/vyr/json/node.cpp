#include "vyr/json/node.h"

#include <utility>

namespace ovpolicy::vyr::json {

void ReleaseValue(NodePtr& value) {
  if (!value) return;
  const NodeKind kind = value->Kind();
  if (kind == NodeKind::Object || kind == NodeKind::Array) {
    ReleaseIteratively(std::move(value));
    return;
  }
  value.reset();
}

ObjectVal::~ObjectVal() {
  for (ObjectAttr& a : Attrs) ReleaseValue(a.Value);
}

ArrayVal::~ArrayVal() {
  for (NodePtr& v : Values) ReleaseValue(v);
}

}  // namespace ovpolicy::vyr::json
