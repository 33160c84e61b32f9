#include "vyr/json/navigation.h"
#include "value/value.h"

namespace ovpolicy::vyr::json {
namespace {

bool IsContainerAround(const NodePtr& node, std::int64_t offset) {
  if (!node) return false;
  const NodeKind kind = node->Kind();
  if (kind != NodeKind::Object && kind != NodeKind::Array) return false;
  return node->Range().ContainsOffset(offset);
}

}  // namespace

std::string Navigation::ContextString(std::int64_t offset) const {
  std::string path;
  const Node* node = root_.get();
  while (node != nullptr) {
    const Node* next = nullptr;
    if (node->Kind() == NodeKind::Object) {
      for (const ObjectAttr& attr : static_cast<const ObjectVal*>(node)->Attrs) {
        if (IsContainerAround(attr.Value, offset)) {
          path += '.';
          path += attr.Name;
          next = attr.Value.get();
          break;
        }
      }
    } else if (node->Kind() == NodeKind::Array) {
      const auto& values = static_cast<const ArrayVal*>(node)->Values;
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (IsContainerAround(values[i], offset)) {
          path += '[';
          path += std::to_string(i);
          path += ']';
          next = values[i].get();
          break;
        }
      }
    }
    node = next;
  }
  if (!path.empty() && path[0] == '.') path.erase(0, 1);
  return path;
}

}  // namespace ovpolicy::vyr::json
