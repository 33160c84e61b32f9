/*
 * Routes calls made on a plain Node to the class the node really has, as Node has no virtual
 * functions of its own. Range and WalkChildNodes share one switch on the stored class tag, while
 * NodeHeight and DestroyInPlace switch for themselves. A new NodeClass value needs a case in
 * Dispatch and DestroyInPlace, or its nodes end in the fatal error; NodeHeight would answer 0 for
 * it.
 */
#include "vyr/vyrsyntax/node.h"

#include "errors/fatal.h"
#include "vyr/vyrsyntax/body_nodes.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// Calls `fn` with `node` as its final class (any expression as `Expression`).
template <class F>
decltype(auto) Dispatch(const Node& node, F&& fn) {
  // The return type is deduced, so `fn` must return the same type for every class.
  switch (node.Class()) {
    case NodeClass::Expression: return fn(*node.AsExpression());
    case NodeClass::Attribute: return fn(static_cast<const Attribute&>(node));
    case NodeClass::Block: return fn(static_cast<const Block&>(node));
    case NodeClass::Attributes: return fn(static_cast<const Attributes&>(node));
    case NodeClass::Blocks: return fn(static_cast<const Blocks&>(node));
    case NodeClass::Body: return fn(static_cast<const Body&>(node));
    case NodeClass::ChildScope: return fn(static_cast<const ChildScope&>(node));
  }
  errors::Fatal("a tree node of no known class");
}

}  // namespace

// Each final class must declare its own Range: an inherited one would be this function again,
// recursing without end.
vyr::Range Node::Range() const {
  return Dispatch(*this, [](const auto& n) { return n.Range(); });
}

void Node::WalkChildNodes(const InternalWalkFunc& fn) const {
  Dispatch(*this, [&fn](const auto& n) { n.WalkChildNodes(fn); });
}

std::uint32_t Node::NodeHeight() const {
  switch (class_) {
    case NodeClass::Expression: return AsExpression()->NestingDepth();
    // The cast selects ChildScope's own NodeHeight, which hides this one; over a leaf expression
    // it gives 1.
    case NodeClass::ChildScope: return static_cast<const ChildScope*>(this)->NodeHeight();
    default: return 0;
  }
}

// Ends the node's lifetime without freeing its memory.
void Node::DestroyInPlace() {
  // An expression goes through the virtual destructor of its syntax-neutral interface, which
  // runs that of its final class; the other classes are final.
  switch (class_) {
    case NodeClass::Expression: static_cast<Expression*>(this)->~Expression(); return;
    case NodeClass::Attribute: static_cast<Attribute*>(this)->~Attribute(); return;
    case NodeClass::Block: static_cast<Block*>(this)->~Block(); return;
    case NodeClass::Attributes: static_cast<vyrsyntax::Attributes*>(this)->~Attributes(); return;
    case NodeClass::Blocks: static_cast<vyrsyntax::Blocks*>(this)->~Blocks(); return;
    case NodeClass::Body: static_cast<vyrsyntax::Body*>(this)->~Body(); return;
    case NodeClass::ChildScope: static_cast<ChildScope*>(this)->~ChildScope(); return;
  }
  errors::Fatal("a tree node of no known class");
}

}  // namespace ovpolicy::vyr::vyrsyntax
