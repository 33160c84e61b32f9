#include "vyr/json/navigation.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// The value at `i` of the object or array `node`, or null past its last one.
const NodePtr* ChildAt(const Node* node, std::size_t i) {
  if (node->Kind() == NodeKind::Object) {
    const auto& attrs = static_cast<const ObjectVal*>(node)->Attrs;
    return i < attrs.size() ? &attrs[i].Value : nullptr;
  }
  const auto& values = static_cast<const ArrayVal*>(node)->Values;
  return i < values.size() ? &values[i] : nullptr;
}

// Whether the values of every object and array below `root` ascend by byte range without
// overlapping, as the parser leaves them. Walks depth first with a stack of its own, one entry
// per open level, so that neither a tree's height nor a wide object's many containers make it
// hold more than the path it is on.
bool ChildrenOrdered(const Node* root) {
  // An open object or array: the next of its values to check and where the last one ended.
  struct Level {
    const Node* Container;
    std::size_t Next;
    std::int64_t Reached;
  };
  const auto isContainer = [](const Node* n) {
    return n->Kind() == NodeKind::Object || n->Kind() == NodeKind::Array;
  };
  std::vector<Level> open;
  if (root != nullptr && isContainer(root)) open.push_back(Level{root, 0, INT64_MIN});
  while (!open.empty()) {
    Level& level = open.back();
    const NodePtr* child = ChildAt(level.Container, level.Next);
    if (child == nullptr) {
      open.pop_back();
      continue;
    }
    ++level.Next;
    if (!*child) return false;
    const vyr::Range r = (*child)->Range();
    if (r.Start.Byte < level.Reached || r.End.Byte < r.Start.Byte) return false;
    level.Reached = r.End.Byte;
    if (isContainer(child->get())) open.push_back(Level{child->get(), 0, INT64_MIN});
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
