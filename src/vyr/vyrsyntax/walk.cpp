#include "vyr/vyrsyntax/walk.h"

#include <deque>
#include <memory>
#include <set>
#include <string>

#include "vyr/vyrsyntax/expression_nodes.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// One node being walked: its children, collected once, and the next one to visit. Scopes that
// a `for` expression makes while it is walked are copied, so they outlive the collecting call.
struct Frame {
  const Node* node;
  std::vector<const Node*> children;
  std::size_t next = 0;
  std::deque<ChildScope> scopes;
};

void CollectChildren(Frame& frame) {
  frame.node->walkChildNodes([&frame](const Node& child) {
    if (const auto* scope = dynamic_cast<const ChildScope*>(&child)) {
      frame.scopes.push_back(*scope);
      frame.children.push_back(&frame.scopes.back());
    } else {
      frame.children.push_back(&child);
    }
  });
}

class VariablesWalker final : public Walker {
 public:
  explicit VariablesWalker(std::vector<vyr::Traversal>& out) : out_(out) {}

  vyr::Diagnostics Enter(const Node& node) override {
    if (const auto* ref = dynamic_cast<const ScopeTraversalExpr*>(&node)) {
      const std::string& name = ref->Traversal.RootName();
      for (const auto* names : localScopes_) {
        if (names->count(name) != 0) return {};
      }
      out_.push_back(ref->Traversal);
    } else if (const auto* scope = dynamic_cast<const ChildScope*>(&node)) {
      localScopes_.push_back(scope->LocalNames.get());
    }
    return {};
  }

  vyr::Diagnostics Exit(const Node& node) override {
    if (dynamic_cast<const ChildScope*>(&node) != nullptr) localScopes_.pop_back();
    return {};
  }

 private:
  std::vector<vyr::Traversal>& out_;
  std::vector<const std::set<std::string>*> localScopes_;
};

}  // namespace

vyr::Diagnostics Walk(const Node& node, Walker& walker) {
  vyr::Diagnostics diags;
  std::vector<std::unique_ptr<Frame>> stack;
  auto enter = [&](const Node* n) {
    diags.Extend(walker.Enter(*n));
    auto frame = std::make_unique<Frame>();
    frame->node = n;
    CollectChildren(*frame);
    stack.push_back(std::move(frame));
  };
  enter(&node);
  while (!stack.empty()) {
    Frame& top = *stack.back();
    if (top.next < top.children.size()) {
      const Node* child = top.children[top.next++];
      enter(child);
      continue;
    }
    diags.Extend(walker.Exit(*top.node));
    stack.pop_back();
  }
  return diags;
}

std::vector<vyr::Traversal> Variables(const Expression& expr) {
  std::vector<vyr::Traversal> result;
  VariablesWalker walker(result);
  Walk(expr, walker);
  return result;
}

}  // namespace ovpolicy::vyr::vyrsyntax
