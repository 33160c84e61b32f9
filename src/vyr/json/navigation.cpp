#include "vyr/json/navigation.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "value/value.h"

namespace ovpolicy::vyr::json {
namespace {

bool IsContainerAround(const NodePtr& node, std::int64_t offset) {
  if (!node) return false;
  const NodeKind kind = node->Kind();
  if (kind != NodeKind::Object && kind != NodeKind::Array) return false;
  return node->Range().ContainsOffset(offset);
}

// Whether the values of every object and array below `root` ascend by byte range without
// overlapping, as the parser leaves them. Walks with a stack of its own, for trees of any height.
bool ChildrenOrdered(const Node* root) {
  std::vector<const Node*> pending;
  if (root != nullptr) pending.push_back(root);
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    std::int64_t reached = INT64_MIN;
    auto take = [&](const NodePtr& child) {
      if (!child) return false;
      const vyr::Range r = child->Range();
      if (r.Start.Byte < reached || r.End.Byte < r.Start.Byte) return false;
      reached = r.End.Byte;
      const NodeKind kind = child->Kind();
      if (kind == NodeKind::Object || kind == NodeKind::Array) pending.push_back(child.get());
      return true;
    };
    if (node->Kind() == NodeKind::Object) {
      const auto valueOk = [&](const ObjectAttr& attr) { return take(attr.Value); };
      if (!static_cast<const ObjectVal*>(node)->Attrs.AllOf(valueOk)) return false;
    } else if (node->Kind() == NodeKind::Array) {
      if (!static_cast<const ArrayVal*>(node)->Values.AllOf(take)) return false;
    }
  }
  return true;
}

// The index of the child that can hold `offset` when the children are ordered: the last one
// starting at or before it; `count` when there is none.
template <class List, class ValueOf>
std::size_t LastStartingBefore(const List& list, std::int64_t offset, ValueOf valueOf) {
  auto it = std::upper_bound(
      list.begin(), list.end(), offset,
      [&](std::int64_t off, const auto& e) { return off < valueOf(e)->Range().Start.Byte; });
  if (it == list.begin()) return list.size();
  return static_cast<std::size_t>(it - list.begin()) - 1;
}

}  // namespace

Navigation::Navigation(NodePtr root)
    : root_(std::move(root)), ordered_(ChildrenOrdered(root_.get())) {}

std::string Navigation::ContextString(std::int64_t offset) const {
  std::string path;
  const Node* node = root_.get();
  while (node != nullptr) {
    const Node* next = nullptr;
    if (node->Kind() == NodeKind::Object) {
      const auto& attrs = static_cast<const ObjectVal*>(node)->Attrs;
      const auto valueOf = [](const ObjectAttr& a) -> const NodePtr& { return a.Value; };
      std::size_t i = ordered_ ? LastStartingBefore(attrs, offset, valueOf) : 0;
      for (; i < attrs.size(); ++i) {
        if (IsContainerAround(attrs[i].Value, offset)) {
          path += '.';
          path += attrs[i].Name;
          next = attrs[i].Value.get();
          break;
        }
        if (ordered_) break;  // no later value can hold it
      }
    } else if (node->Kind() == NodeKind::Array) {
      const auto& values = static_cast<const ArrayVal*>(node)->Values;
      const auto valueOf = [](const NodePtr& v) -> const NodePtr& { return v; };
      std::size_t i = ordered_ ? LastStartingBefore(values, offset, valueOf) : 0;
      for (; i < values.size(); ++i) {
        if (IsContainerAround(values[i], offset)) {
          path += '[';
          path += std::to_string(i);
          path += ']';
          next = values[i].get();
          break;
        }
        if (ordered_) break;
      }
    }
    node = next;
  }
  if (!path.empty() && path[0] == '.') path.erase(0, 1);
  return path;
}

}  // namespace ovpolicy::vyr::json
