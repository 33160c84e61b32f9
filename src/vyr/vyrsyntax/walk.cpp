#include "vyr/vyrsyntax/walk.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "value/value.h"
#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/traversal_view.h"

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

namespace {

// One step of collecting the variables: a node to visit, or the mark that leaves the innermost
// local scope, which owns the scope's copy so its names outlive its subtree.
struct Pending {
  const Node* node;                   // null for the mark
  std::unique_ptr<ChildScope> scope;  // a scope copied while its `for` expression is walked
};

// Collects the variables into `Out`, a list of traversals or of pointers to the tree's own, in
// the order of a depth-first walk. It keeps a stack of its own and calls no visitor: only a
// `ChildScope` needs a step after its children, so only it leaves a mark on the stack. The
// stack is the thread's own and keeps its room from call to call, so the usual expression's
// walk allocates nothing; the collecting never calls itself, so one stack per thread serves.
// Thread-safety: any thread, each on its own stack.
template <class Out>
void CollectVariables(const Expression& expr, Out& out) {
  thread_local std::vector<Pending> stack;
  thread_local std::vector<const std::set<std::string>*> localScopes;
  stack.clear();  // left over only by a walk that threw
  localScopes.clear();
  stack.push_back({&expr, nullptr});
  while (!stack.empty()) {
    Pending top = std::move(stack.back());
    stack.pop_back();
    if (top.node == nullptr) {
      localScopes.pop_back();
      continue;
    }
    const Node& current = *top.node;  // in `top.scope` for a scope, which the mark keeps alive
    if (const auto* ref = Exactly<ScopeTraversalExpr>(current)) {
      // A scope names a for expression's one or two variables: looked through in place.
      const std::string_view name = ref->Steps.RootName();
      bool local = false;
      for (const auto* names : localScopes) {
        for (const std::string& n : *names) local = local || n == name;
      }
      if (!local) {
        if constexpr (std::is_same_v<typename Out::value_type, TraversalView>) {
          out.emplace_back(*ref);
        } else {
          ref->Steps.UnpackInto(*ref, out.emplace_back());
        }
      }
      continue;  // a leaf
    }
    if (const auto* op = Exactly<BinaryOpExpr>(current)) {
      // The commonest inner node: its two operands go on directly, the first on top.
      stack.push_back({&*op->RHS, nullptr});
      stack.push_back({&*op->LHS, nullptr});
      continue;
    }
    if (const auto* scope = Exactly<ChildScope>(current)) {
      localScopes.push_back(scope->LocalNames.get());
      stack.push_back({nullptr, std::move(top.scope)});
    }
    // The children go on in order and are then turned round, so the first is visited first.
    const std::size_t first = stack.size();
    current.WalkChildNodes([](const Node& child) {
      if (const auto* scope = Exactly<ChildScope>(child)) {
        auto copy = std::make_unique<ChildScope>(*scope);
        const Node* at = copy.get();
        stack.push_back({at, std::move(copy)});
      } else {
        stack.push_back({&child, nullptr});
      }
    });
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
  }
  // The room a very long chain needed is given back rather than kept by the thread.
  constexpr std::size_t kKeptRoom = 256;
  if (stack.capacity() > kKeptRoom) std::vector<Pending>().swap(stack);
  if (localScopes.capacity() > kKeptRoom)
    std::vector<const std::set<std::string>*>().swap(localScopes);
}

}  // namespace

std::vector<vyr::Traversal> Variables(const Expression& expr) {
  std::vector<vyr::Traversal> result;
  CollectVariables(expr, result);
  return result;
}

void VariablesInTree(const Expression& expr, std::vector<TraversalView>& out) {
  CollectVariables(expr, out);
}

}  // namespace ovpolicy::vyr::vyrsyntax
