/*
 * Walks a syntax tree depth-first and writes what the visitor returns back into the tree.
 * ChildCount, Child and SetChild number a node's children in the same way, so an index read
 * through one can be written through another. Walk keeps a frame for each node it has descended
 * into, holding the visitor's replacement until the children are done. Only then does the
 * replacement go into the parent's slot, so children are rewritten before their parent is
 * replaced.
 */
#include "vyr1/ast/walk.h"

#include <cstdio>
#include <string>
#include <vector>

#include "errors/fatal.h"

namespace ovpolicy::vyr1::ast {
namespace {

// The children `Walk` descends into: -1 for a node it knows nothing of.
long ChildCount(const Node* n) {
  if (n == nullptr) return -1;
  switch (n->Kind()) {
    case Kind::File:
    // Counted as one even when the pointer is null, so a missing root still reaches the visitor,
    // as null.
    case Kind::ObjectType: return 1;
    case Kind::ObjectList:
      return static_cast<long>(static_cast<const ObjectList*>(n)->Items.size());
    case Kind::ObjectItem: {
      const auto* item = static_cast<const ObjectItem*>(n);
      // Keys come first and the value last: with two keys and a value, indexes 0 and 1 are keys
      // and 2 is the value. A null value is not counted.
      return static_cast<long>(item->Keys.size()) + (item->Val != nullptr ? 1 : 0);
    }
    case Kind::ListType: return static_cast<long>(static_cast<const ListType*>(n)->List.size());
    case Kind::ObjectKey:
    case Kind::LiteralType: return 0;
    default: return -1;
  }
}

// The index must be below ChildCount, as the vectors are read unchecked.
NodePtr Child(Node* n, std::size_t i) {
  switch (n->Kind()) {
    case Kind::File: return static_cast<File*>(n)->Node;
    case Kind::ObjectType: return static_cast<ObjectType*>(n)->List;
    case Kind::ObjectList: return static_cast<ObjectList*>(n)->Items[i];
    case Kind::ObjectItem: {
      auto* item = static_cast<ObjectItem*>(n);
      return i < item->Keys.size() ? NodePtr(item->Keys[i]) : item->Val;
    }
    case Kind::ListType: return static_cast<ListType*>(n)->List[i];
    default: return nullptr;
  }
}

template <class T>
std::shared_ptr<T> MustBe(const NodePtr& replacement) {
  std::shared_ptr<T> typed = As<T>(replacement);
  // A null replacement ends here too, and the message then names "<nil>".
  if (typed == nullptr) {
    errors::Fatal("ast.Walk: replacement of the wrong kind: " + TypeName(replacement.get()));
  }
  return typed;
}

void SetChild(Node* n, std::size_t i, const NodePtr& replacement) {
  switch (n->Kind()) {
    // This slot, an item's value and a list's element are plain node pointers, so a replacement of
    // any kind is stored unchecked.
    case Kind::File: static_cast<File*>(n)->Node = replacement; return;
    case Kind::ObjectType:
      static_cast<ObjectType*>(n)->List = MustBe<ObjectList>(replacement);
      return;
    case Kind::ObjectList:
      static_cast<ObjectList*>(n)->Items[i] = MustBe<ObjectItem>(replacement);
      return;
    case Kind::ObjectItem: {
      auto* item = static_cast<ObjectItem*>(n);
      if (i < item->Keys.size()) {
        item->Keys[i] = MustBe<ObjectKey>(replacement);
      } else {
        item->Val = replacement;
      }
      return;
    }
    case Kind::ListType: static_cast<ListType*>(n)->List[i] = replacement; return;
    default: return;
  }
}

struct Frame {
  NodePtr node;         // the node whose children are being walked
  NodePtr replacement;  // what fn returned for it
  std::size_t slot;     // its index among its parent's children
  std::size_t next = 0;
};

}  // namespace

NodePtr Walk(const NodePtr& node, const WalkFunc& fn) {
  std::vector<Frame> stack;
  // Visits one node; returns true when its children are to be walked (a frame was pushed).
  auto enter = [&](const NodePtr& n, std::size_t slot, NodePtr& done) {
    auto [replacement, descend] = fn(n);
    if (!descend) {
      done = std::move(replacement);
      return false;
    }
    if (ChildCount(n.get()) < 0) {
      std::printf("unknown type: %s\n", TypeName(n.get()).c_str());
      // A node of unknown kind still gets its closing null call, so visitors that count depth stay
      // balanced.
      fn(nullptr);
      done = std::move(replacement);
      return false;
    }
    stack.push_back(Frame{n, std::move(replacement), slot});
    return true;
  };

  NodePtr result;
  if (!enter(node, 0, result)) return result;
  while (true) {
    Frame& top = stack.back();
    // The count is taken afresh each round, so elements the visitor appends to this node are
    // walked as well.
    if (static_cast<long>(top.next) < ChildCount(top.node.get())) {
      // Advanced before the visit, since entering a child may grow the stack and leave `top`
      // dangling.
      const std::size_t i = top.next++;
      NodePtr done;
      if (!enter(Child(top.node.get(), i), i, done)) SetChild(stack.back().node.get(), i, done);
      continue;
    }
    fn(nullptr);
    // Taken out of the frame before the pop destroys it.
    NodePtr finished = std::move(top.replacement);
    const std::size_t slot = top.slot;
    stack.pop_back();
    if (stack.empty()) return finished;
    SetChild(stack.back().node.get(), slot, finished);
  }
}

}  // namespace ovpolicy::vyr1::ast
