#include "vyr/release.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace ovpolicy::vyr {
namespace {

// A node that owns its children and releases them as tree nodes and contexts do, counting
// the nodes alive.
struct Node {
  static inline std::size_t alive = 0;
  std::vector<std::shared_ptr<const Node>> children;

  Node() { ++alive; }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node() {
    for (auto& c : children) ReleaseIteratively(std::move(c));
    --alive;
  }
};

// A tree `depth` levels deep under a root of `width` children, each of `width` children...
std::shared_ptr<Node> Tree(std::size_t width, std::size_t depth) {
  auto node = std::make_shared<Node>();
  if (depth > 0) {
    for (std::size_t i = 0; i < width; ++i) node->children.push_back(Tree(width, depth - 1));
  }
  return node;
}

TEST(ReleaseTest, EveryNodeIsFreedWhateverHowManyWaitAtOnce) {
  struct Case {
    std::size_t width;
    std::size_t depth;
  };
  // One node; fewer waiting than the queue keeps in place; exactly as many; more, spilled;
  // a wide tree; a chain too long to free by recursion.
  for (const Case& c : {Case{0, 0}, Case{3, 1}, Case{8, 1}, Case{9, 1}, Case{20, 2}}) {
    ASSERT_EQ(Node::alive, 0u);
    ReleaseIteratively(Tree(c.width, c.depth));
    EXPECT_EQ(Node::alive, 0u) << c.width << " wide, " << c.depth << " deep";
  }
  std::shared_ptr<Node> chain = std::make_shared<Node>();
  for (int i = 0; i < 200000; ++i) {
    auto parent = std::make_shared<Node>();
    parent->children.push_back(std::move(chain));
    chain = std::move(parent);
  }
  ReleaseIteratively(std::move(chain));
  EXPECT_EQ(Node::alive, 0u);
}

TEST(ReleaseTest, AnObjectStillHeldElsewhereIsNotFreed) {
  std::shared_ptr<Node> tree = Tree(10, 1);
  std::shared_ptr<const Node> kept = tree->children[4];
  ReleaseIteratively(std::move(tree));
  EXPECT_EQ(Node::alive, 1u);
  ReleaseIteratively(std::move(kept));
  EXPECT_EQ(Node::alive, 0u);
}

}  // namespace
}  // namespace ovpolicy::vyr
