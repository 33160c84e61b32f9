/*
 * Walks a syntax tree with a walker that stacks the open nodes and counts what it enters. Enter
 * pushes, Exit expects its node on top and pops it, and Done, called after the walk, expects an
 * empty stack before it returns the counts.
 */
#include "walk_checks.h"

#include <vector>

#include "check.h"
#include "vyr/vyrsyntax/body_nodes.h"
#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/walk.h"

namespace ovpolicy::fuzz {

namespace {

namespace vs = vyr::vyrsyntax;

// Expects a balanced walk and counts what it sees. One walk at a time, on one thread.
class BalanceWalker final : public vs::Walker {
 public:
  vyr::Diagnostics Enter(const vs::Node& node) override {
    open_.push_back(&node);
    ++counts_.Nodes;
    if (vs::NodeAs<vs::Attribute>(node) != nullptr) ++counts_.Attributes;
    if (vs::NodeAs<vs::Block>(node) != nullptr) ++counts_.Blocks;
    if (vs::NodeAs<vs::ScopeTraversalExpr>(node) != nullptr) ++counts_.ScopeTraversals;
    return {};
  }

  vyr::Diagnostics Exit(const vs::Node& node) override {
    // The empty test comes first because back() needs an element. Addresses are compared, so
    // another node with the same content does not pass for the one entered.
    Expect(!open_.empty() && open_.back() == &node, "a walk exits the node it entered last");
    open_.pop_back();
    return {};
  }

  WalkCounts Done() const {
    Expect(open_.empty(), "a walk exits every node it entered");
    return counts_;
  }

 private:
  std::vector<const vs::Node*> open_;
  WalkCounts counts_;
};

}  // namespace

WalkCounts ExpectBalancedWalk(const vyr::vyrsyntax::Node& node) {
  BalanceWalker walker;
  Expect(vs::Walk(node, walker).empty(), "a walk whose walker reports nothing reports nothing");
  return walker.Done();
}

}  // namespace ovpolicy::fuzz
