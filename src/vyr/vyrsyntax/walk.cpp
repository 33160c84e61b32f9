#include "vyr/vyrsyntax/walk.h"

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "errors/fatal.h"
#include "value/value.h"
#include "vyr/vyrsyntax/expression_nodes.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// `node` as the final class `T`, or null: cheaper than a cast on every node of a walk.
template <class T>
const T* Exactly(const Node& node) {
  return NodeAs<T>(node);
}

// One node on the walk's own stack: entered once its children are pushed above it, exited when
// it is on top again. A scope that a `for` expression makes while it is walked is copied into
// the entry, so it outlives the collecting call and stays put when the stack grows.
struct Entry {
  const Node* node;
  std::unique_ptr<ChildScope> scope;
  bool entered = false;
};

class VariablesWalker final : public Walker {
 public:
  explicit VariablesWalker(std::vector<vyr::Traversal>& out) : out_(out) {}

  vyr::Diagnostics Enter(const Node& node) override {
    if (const auto* ref = Exactly<ScopeTraversalExpr>(node)) {
      const std::string& name = ref->Traversal.RootName();
      for (const auto* names : localScopes_) {
        if (names->count(name) != 0) return {};
      }
      out_.push_back(ref->Traversal);
    } else if (const auto* scope = Exactly<ChildScope>(node)) {
      localScopes_.push_back(scope->LocalNames.get());
    }
    return {};
  }

  vyr::Diagnostics Exit(const Node& node) override {
    if (Exactly<ChildScope>(node) != nullptr) localScopes_.pop_back();
    return {};
  }

 private:
  std::vector<vyr::Traversal>& out_;
  std::vector<const std::set<std::string>*> localScopes_;
};

}  // namespace

vyr::Diagnostics Walk(const Node& node, Walker& walker) {
  vyr::Diagnostics diags;
  // Room for the usual expression up front: growing from empty costs an allocation per doubling.
  constexpr std::size_t kUsualDepth = 32;
  constexpr std::size_t kUsualChildren = 8;
  std::vector<Entry> stack;
  stack.reserve(kUsualDepth);
  std::vector<Entry> children;  // of the node being entered, reused from node to node
  children.reserve(kUsualChildren);
  stack.push_back({&node, nullptr});
  while (!stack.empty()) {
    Entry& top = stack.back();
    if (top.entered) {
      diags.Extend(walker.Exit(*top.node));
      stack.pop_back();
      continue;
    }
    top.entered = true;
    const Node& current = *top.node;  // `top` moves when children are pushed
    diags.Extend(walker.Enter(current));
    current.WalkChildNodes([&children](const Node& child) {
      if (const auto* scope = Exactly<ChildScope>(child)) {
        auto copy = std::make_unique<ChildScope>(*scope);
        const Node* at = copy.get();
        children.push_back({at, std::move(copy)});
      } else {
        children.push_back({&child, nullptr});
      }
    });
    // The first child is walked first, so it goes on top.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
    children.clear();
  }
  return diags;
}

std::vector<vyr::Traversal> Variables(const Expression& expr) {
  std::vector<vyr::Traversal> result;
  VariablesWalker walker(result);
  if (!Walk(expr, walker).empty()) errors::Fatal("the variables walker reported a diagnostic");
  return result;
}

}  // namespace ovpolicy::vyr::vyrsyntax
