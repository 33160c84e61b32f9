/*
 * Checks the dependency graph by building small graphs, reading them back and, in a few tests,
 * walking them. Nodes go in first and edges second, because an edge needs both of its ends
 * present; an empty optional from either call means success. Refused additions are followed by
 * reads showing that the earlier nodes and edges still stand. Copies are compared with the graph
 * they came from, and walks are judged by the order or the number of node runs. Larger graphs, up
 * to a 100,000-node chain, exercise the searches that must neither recurse nor repeat work.
 */
#include "policy/runtime/framework/graph/graph.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "policy/runtime/framework/graph/test_nodes.h"
#include "sync/mutex.h"

namespace ovpolicy::policy::runtime::framework::graph {
namespace {

using testing::Noop;
using testing::Numbered;
using testing::TestData;
using testing::TestGraph;

// A node that appends `key` to `order` under `mu` when it runs.
GraphNodePtr Recording(std::vector<std::string>& order, sync::Mutex& mu, const std::string& key) {
  // The callable holds `order` and `mu` by reference, so both must outlive each walk that runs the
  // node; the key is copied because the caller's string may be gone by then.
  return std::make_shared<testing::ExecNode>(
      [&order, &mu, key](const trace::Context&, const TestData&) {
        // A walk may run nodes on several threads at once, so the append needs the lock.
        sync::MutexLock lock(mu);
        order.push_back(key);
        return std::optional<errors::Error>();
      });
}

// The friendly form drops what stands before the colon, as "dir:input.x" gives "input.x"; a key
// without a colon, such as "local.c" in the cycle below, stays whole.
TEST(GraphErrors, TextsCodesAndFriendlyForms) {
  NodeNotFoundError nf{"dir:input.x"};
  EXPECT_EQ(nf.Error(), "node dir:input.x does not exist");
  EXPECT_EQ(nf.ErrorCode(), "NODE_NOT_FOUND");
  EXPECT_EQ(nf.FriendlyName(), "input.x");
  NodeAlreadyExistsError ae{"f/p.vyr:resource_policy.t.n"};
  EXPECT_EQ(ae.Error(), "key f/p.vyr:resource_policy.t.n already exists");
  EXPECT_EQ(ae.ErrorCode(), "NODE_ALREADY_EXISTS");
  EXPECT_EQ(ae.FriendlyName(), "resource_policy.t.n");
  CyclicDependencyError cy{{"d:local.a", "d:local.b", "local.c", "d:local.a"}};
  EXPECT_EQ(cy.Error(),
            "cycle would be introduced: d:local.a -> d:local.b -> local.c -> d:local.a");
  EXPECT_EQ(cy.ErrorCode(), "CYCLIC_DEPENDENCY");
  EXPECT_EQ(cy.FriendlyPath(),
            (std::vector<std::string>{"local.a", "local.b", "local.c", "local.a"}));
  // The free functions take the `GraphError` variant and must answer as the error type held inside
  // it does.
  EXPECT_EQ(ErrorText(GraphError(cy)), cy.Error());
  EXPECT_EQ(ErrorCodeOf(GraphError(nf)), "NODE_NOT_FOUND");
  EXPECT_EQ(ErrorCodeOf(GraphError(ae)), "NODE_ALREADY_EXISTS");
}

TEST(Graph, StartersFinishersAndImpls) {
  TestGraph g;
  GraphNodePtr a = Noop();
  ASSERT_FALSE(g.AddNode("a", a));
  ASSERT_FALSE(g.AddNode("b", Noop()));
  // A null implementation is accepted and still makes a node, which the reads below tell apart
  // from a missing one.
  ASSERT_FALSE(g.AddNode("c", nullptr));
  // No edge exists yet, so a node without children is a finisher even when it stands alone.
  EXPECT_EQ(g.Finishers(), (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_FALSE(g.Connect("a", "b"));
  ASSERT_FALSE(g.Connect("a", "c"));
  EXPECT_EQ(g.Finishers(), (std::vector<std::string>{"b", "c"}));
  ASSERT_FALSE(g.Connect("a", "b"));  // again: no change
  EXPECT_EQ(g.Edges().size(), 2u);
  EXPECT_EQ(g.NodeImpl("a"), a);
  // The comparison is with a held null pointer: the optional has a value because node "c" exists,
  // while the unknown key "x" gives an empty optional.
  EXPECT_EQ(g.NodeImpl("c"), GraphNodePtr());
  EXPECT_FALSE(g.NodeImpl("x").has_value());
  // A refused edge changes nothing.
  auto err = g.Connect("b", "a");
  ASSERT_TRUE(err);
  // The path begins and ends with the "from" node of the refused edge: "b", then "a" where the
  // search starts, then "b" again.
  EXPECT_EQ(std::get<CyclicDependencyError>(*err).Path, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(g.Finishers(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(g.Edges().size(), 2u);
}

TEST(Graph, KeysInAndOutOfOrderKeepTheFirstNodeOfEach) {
  // Keys after the last one, before it, equal to it and equal to an earlier one.
  const std::vector<std::pair<std::string, bool>> adds = {
      {"b", true},  {"d", true}, {"d", false}, {"a", true},  {"c", true},
      {"b", false}, {"e", true}, {"e", false}, {"a", false}, {"ee", true},
  };
  // A key after the last one skips the search and goes to the end: "b", the first "d", the first
  // "e" and "ee" take that way. The others are looked up, which either finds the place to insert,
  // as for "a" and "c", or the node already held.
  TestGraph g;
  std::vector<std::pair<std::string, GraphNodePtr>> kept;
  for (const auto& [key, fresh] : adds) {
    SCOPED_TRACE(key);
    GraphNodePtr impl = Noop();
    auto err = g.AddNode(key, impl);
    EXPECT_EQ(!err.has_value(), fresh);
    if (err) {
      // The key is moved into the graph only after the duplicate test, so the error can still
      // carry it.
      EXPECT_EQ(std::get<NodeAlreadyExistsError>(*err).NodeKey, key);
    } else {
      kept.emplace_back(key, impl);
    }
  }
  EXPECT_EQ(g.Keys(), (std::vector<std::string>{"a", "b", "c", "d", "e", "ee"}));
  EXPECT_EQ(g.Finishers(), g.Keys());
  // A refused add came with a different implementation, so equality here shows that the first one
  // was not replaced.
  for (const auto& [key, impl] : kept) EXPECT_EQ(g.NodeImpl(key), impl) << key;
}

TEST(Graph, ConnectByHandlesActsAsConnectByKeys) {
  // Edges in and out of order, one again, a self-edge and two that close cycles.
  const std::vector<std::pair<std::string, std::string>> edges = {
      {"a", "c"}, {"a", "b"}, {"b", "d"}, {"c", "d"}, {"a", "c"},
      {"d", "d"}, {"d", "a"}, {"e", "a"}, {"c", "e"}, {"d", "e"},
  };
  TestGraph byKey;
  TestGraph byHandle;
  std::map<std::string, TestGraph::NodeHandle> handles;
  for (const char* k : {"e", "a", "d", "b", "c"}) {
    // Both graphs get the same implementation, which leaves the way of connecting as the
    // difference under test.
    const GraphNodePtr impl = Noop();
    ASSERT_FALSE(byKey.AddNode(k, impl));
    TestGraph::NodeHandle h;
    EXPECT_FALSE(h);
    // The handle points at the node inside the map entry, and later insertions do not move
    // entries, so handles taken early still work when the edges are added.
    ASSERT_FALSE(byHandle.AddNode(k, impl, Capabilities<TestData>::Find(impl.get()), h));
    ASSERT_TRUE(h);
    EXPECT_EQ(h.Key(), k);
    handles[k] = h;
  }
  TestGraph::NodeHandle refused;
  // A handle is set only on success, so the refused add must leave this one empty.
  EXPECT_TRUE(byHandle.AddNode("a", Noop(), {}, refused));
  EXPECT_FALSE(refused);
  for (const auto& [from, to] : edges) {
    SCOPED_TRACE(from + " -> " + to);
    auto want = byKey.Connect(from, to);
    auto got = byHandle.Connect(handles.at(from), handles.at(to));
    ASSERT_EQ(got.has_value(), want.has_value());
    if (want) {
      // Equal texts also mean equal cycle paths, since the path is part of the message.
      EXPECT_EQ(ErrorText(*got), ErrorText(*want));
    }
  }
  EXPECT_EQ(byHandle.Edges(), byKey.Edges());
  EXPECT_EQ(byHandle.Finishers(), byKey.Finishers());
  // Both versions end at 10: five nodes plus the five edges a->c, a->b, b->d, c->d and e->a. The
  // repeated edge, the refused edges and the refused node in `byHandle` do not count.
  EXPECT_EQ(byHandle.Version(), byKey.Version());
}

TEST(Graph, CyclePathFollowsChildrenInByteOrder) {
  // Two ways back from "to" to "from"; the first in byte order of the children is reported.
  TestGraph g;
  // The first bytes are 0x5A for "Z", 0x61 for "a" and 0xC3 for the last key, which comes after
  // "a" only if bytes compare as unsigned.
  for (const char* k : {"from", "to", "Z", "a", "\xc3\xa9"}) ASSERT_FALSE(g.AddNode(k, Noop()));
  // The three children go in as "a", 0xC3, "Z", so reporting the path through "Z" cannot come from
  // insertion order.
  ASSERT_FALSE(g.Connect("to", "a"));
  ASSERT_FALSE(g.Connect("to", "\xc3\xa9"));
  ASSERT_FALSE(g.Connect("to", "Z"));
  ASSERT_FALSE(g.Connect("a", "from"));
  ASSERT_FALSE(g.Connect("\xc3\xa9", "from"));
  ASSERT_FALSE(g.Connect("Z", "from"));
  auto err = g.Connect("from", "to");
  ASSERT_TRUE(err);
  EXPECT_EQ(std::get<CyclicDependencyError>(*err).Path,
            (std::vector<std::string>{"from", "to", "Z", "from"}));
}

TEST(Graph, CycleTestOnDeepLatticeAndLongChain) {
  // A diamond lattice with 2^60 paths and a 100,000-node chain: both answered without
  // exponential search or deep recursion.
  TestGraph g;
  const int levels = 60;
  ASSERT_FALSE(g.AddNode("top", Noop()));
  std::string prev = "top";
  // Each level splits `prev` into two nodes that meet again in `m`, which doubles the number of
  // paths and adds just three nodes.
  for (int i = 0; i < levels; ++i) {
    std::string l = Numbered("l", i), r = Numbered("r", i), m = Numbered("m", i);
    for (const std::string& k : {l, r, m}) ASSERT_FALSE(g.AddNode(k, Noop()));
    ASSERT_FALSE(g.Connect(prev, l));
    ASSERT_FALSE(g.Connect(prev, r));
    ASSERT_FALSE(g.Connect(l, m));
    ASSERT_FALSE(g.Connect(r, m));
    prev = m;
  }
  ASSERT_FALSE(g.AddNode("new", Noop()));
  // The search from "top" never meets "new", so it has to exhaust the lattice; without the visited
  // set it would follow each of the 2^60 paths.
  EXPECT_FALSE(g.Connect("new", "top"));
  auto err = g.Connect(prev, "top");
  ASSERT_TRUE(err);
  // The path holds the closing node at both ends, "top", one side node for each of 60 levels and
  // the 59 meeting nodes before the last: 2 + 1 + 60 + 59 = 122.
  EXPECT_EQ(std::get<CyclicDependencyError>(*err).Path.size(), 2u * levels + 2);

  TestGraph chain;
  const int n = 100000;
  for (int i = 0; i < n; ++i) ASSERT_FALSE(chain.AddNode(Numbered("c", i), nullptr));
  // Linking from the front keeps the build linear: each target has no children yet, so the cycle
  // search is skipped.
  for (int i = 1; i < n; ++i) {
    ASSERT_FALSE(chain.Connect(Numbered("c", i - 1), Numbered("c", i)));
  }
  auto back = chain.Connect(Numbered("c", n - 1), "c0");
  ASSERT_TRUE(back);
  // The last key appears at both ends with the other n - 1 nodes between them, which makes n + 1.
  EXPECT_EQ(std::get<CyclicDependencyError>(*back).Path.size(), static_cast<std::size_t>(n + 1));
  std::vector<std::string> last{Numbered("c", n - 1)};
  // The last node has the whole chain as ancestors; the copy climbs it with an explicit list of
  // pending nodes, so its depth does not use the call stack.
  auto sub = chain.Subgraph(last);
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ(sub.value()->Size(), static_cast<std::size_t>(n));
}

TEST(Graph, SubgraphSharesImplsAndLeavesSourceAlone) {
  TestGraph g;
  GraphNodePtr a = Noop();
  ASSERT_FALSE(g.AddNode("a", a));
  ASSERT_FALSE(g.AddNode("b", Noop()));
  ASSERT_FALSE(g.AddNode("c", Noop()));
  ASSERT_FALSE(g.Connect("a", "b"));
  ASSERT_FALSE(g.Connect("a", "c"));
  std::vector<std::string> keys{"b"};
  auto sub = g.Subgraph(keys);
  ASSERT_TRUE(sub.ok());
  // "a" comes along as the parent of "b"; "c" is a child of "a" but no ancestor of "b", so it
  // stays out, and so does the edge to it.
  EXPECT_EQ(sub.value()->Keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(sub.value()->NodeImpl("a"), a);
  EXPECT_EQ(sub.value()->Finishers(), (std::vector<std::string>{"b"}));
  // The copy has its own lock and maps: changing it leaves the source alone.
  ASSERT_FALSE(sub.value()->AddNode("x", Noop()));
  ASSERT_FALSE(sub.value()->Connect("b", "x"));
  EXPECT_EQ(g.Keys(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(g.Finishers(), (std::vector<std::string>{"b", "c"}));
}

TEST(Graph, CapabilitiesFromTheTypeAreThoseALookupFinds) {
  auto full = std::make_shared<testing::FullNode>(
      [](const trace::Context&, const testing::TestData&) {
        return Expansion<testing::TestData>{};
      },
      [](const trace::Context&, const testing::TestData&) {
        return std::optional<errors::Error>();
      });
  auto exec =
      std::make_shared<testing::ExecNode>([](const trace::Context&, const testing::TestData&) {
        return std::optional<errors::Error>();
      });
  using Caps = Capabilities<testing::TestData>;
  // `Of` goes by the static type and `Find` looks at the object at run time; the walk relies on
  // both giving the same base pointers.
  const Caps fullOf = Caps::Of(full.get()), fullFound = Caps::Find(full.get());
  EXPECT_EQ(fullOf.Executable,
            static_cast<const ExecutableGraphNode<testing::TestData>*>(full.get()));
  EXPECT_EQ(fullOf.Expandable,
            static_cast<const ExpandableGraphNode<testing::TestData>*>(full.get()));
  EXPECT_EQ(fullOf.Spannable, static_cast<const SpannableGraphNode*>(full.get()));
  EXPECT_EQ(fullFound.Executable, fullOf.Executable);
  EXPECT_EQ(fullFound.Expandable, fullOf.Expandable);
  EXPECT_EQ(fullFound.Spannable, fullOf.Spannable);
  const Caps execOf = Caps::Of(exec.get()), execFound = Caps::Find(exec.get());
  EXPECT_NE(execOf.Executable, nullptr);
  EXPECT_EQ(execOf.Expandable, nullptr);
  EXPECT_EQ(execOf.Spannable, nullptr);
  EXPECT_EQ(execFound.Executable, execOf.Executable);
  EXPECT_EQ(execFound.Expandable, nullptr);
  EXPECT_EQ(execFound.Spannable, nullptr);
  // Adding a node with a null implementation takes this route, so a null pointer must give no
  // capabilities.
  const Caps none = Caps::Find(nullptr);
  EXPECT_EQ(none.Executable, nullptr);
  EXPECT_EQ(none.Expandable, nullptr);
  EXPECT_EQ(none.Spannable, nullptr);

  // A node added with capabilities found beforehand runs as one whose were looked up.
  TestGraph g;
  int ran = 0;
  auto counting =
      std::make_shared<testing::ExecNode>([&ran](const trace::Context&, const testing::TestData&) {
        ++ran;
        return std::optional<errors::Error>();
      });
  ASSERT_FALSE(g.AddNode("a", counting, Caps::Of(counting.get())));
  // Converting to `GraphNodePtr` selects the overload that looks the capabilities up; the plain
  // `shared_ptr` would choose the one for final classes.
  ASSERT_FALSE(g.AddNode("b", GraphNodePtr(counting)));
  // The edge also orders the two runs, so the unguarded `ran` is not incremented by two threads at
  // once.
  ASSERT_FALSE(g.Connect("a", "b"));
  EXPECT_TRUE(g.Walk(trace::Context(), testing::Text("d")).empty());
  // One object under two keys is two nodes, so it runs twice.
  EXPECT_EQ(ran, 2);
  auto again = g.AddNode("a", counting, Caps::Of(counting.get()));
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::holds_alternative<NodeAlreadyExistsError>(*again));
}

TEST(Graph, EdgesReadInByteOrderWhateverOrderTheyWereAdded) {
  // A hub with many parents and many children, connected in several orders: short lists and
  // long ones (which an edge out of order turns into a tree) read the same.
  struct Case {
    const char* name;
    int count;
    bool reverse;
    bool interleave;
  };
  const Case cases[] = {{"one edge each", 1, false, false},
                        {"two descending", 2, true, false},
                        {"short ascending", 5, false, false},
                        {"short descending", 5, true, false},
                        {"long ascending", 150, false, false},
                        {"long descending", 150, true, false},
                        {"long interleaved", 150, false, true},
                        {"one past the tree's length, descending", 65, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGraph g;
    ASSERT_FALSE(g.AddNode("hub", Noop()));
    std::vector<int> order;
    for (int i = 0; i < c.count; ++i) order.push_back(i);
    if (c.reverse) std::reverse(order.begin(), order.end());
    if (c.interleave) {
      std::vector<int> mixed;
      // Takes from both ends in turn, 0, 149, 1, 148 and so on; the count must be even, or the
      // middle number would be lost.
      for (int i = 0; i < c.count / 2; ++i) {
        mixed.push_back(order[i]);
        mixed.push_back(order[c.count - 1 - i]);
      }
      order = mixed;
    }
    for (int i : order) {
      ASSERT_FALSE(g.AddNode(Numbered("in", i), Noop()));
      ASSERT_FALSE(g.AddNode(Numbered("out", i), Noop()));
    }
    for (int i : order) {
      ASSERT_FALSE(g.Connect(Numbered("in", i), "hub"));
      ASSERT_FALSE(g.Connect("hub", Numbered("out", i)));
    }
    // Again: an edge that exists changes nothing.
    ASSERT_FALSE(g.Connect(Numbered("in", order.front()), "hub"));
    ASSERT_FALSE(g.Connect("hub", Numbered("out", order.back())));

    std::vector<std::string> ins, outs;
    for (int i = 0; i < c.count; ++i) {
      ins.push_back(Numbered("in", i));
      outs.push_back(Numbered("out", i));
    }
    // Keys sort as text, not by number: "in10" comes before "in2".
    std::sort(ins.begin(), ins.end());
    std::sort(outs.begin(), outs.end());
    std::vector<std::pair<std::string, std::string>> want;
    for (const std::string& k : outs) want.emplace_back("hub", k);
    for (const std::string& k : ins) want.emplace_back(k, "hub");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(g.Edges(), want);
    EXPECT_EQ(g.Finishers(), outs);

    // An edge back into the hub's parents closes a cycle through the long lists.
    auto err = g.Connect(outs.back(), ins.front());
    ASSERT_TRUE(err);
    // `outs.back()` is the hub's last child in key order, so the search passes its siblings first;
    // being dead ends, they leave no trace in the path.
    EXPECT_EQ(std::get<CyclicDependencyError>(*err).Path,
              (std::vector<std::string>{outs.back(), ins.front(), "hub", outs.back()}));

    // The copy of every child has every node, and the edges of the source.
    auto sub = g.Subgraph(outs);
    ASSERT_TRUE(sub.ok());
    // Each child leads up to the same hub, which must be copied once and not once for each child.
    EXPECT_EQ(sub.value()->Edges(), want);
    EXPECT_EQ(sub.value()->Finishers(), outs);
    // The copy of one child has the hub's parents and that child only.
    std::vector<std::string> one{outs.front()};
    auto small = g.Subgraph(one);
    ASSERT_TRUE(small.ok());
    std::vector<std::pair<std::string, std::string>> wantSmall{{"hub", outs.front()}};
    for (const std::string& k : ins) wantSmall.emplace_back(k, "hub");
    std::sort(wantSmall.begin(), wantSmall.end());
    EXPECT_EQ(small.value()->Edges(), wantSmall);
    EXPECT_EQ(small.value()->Finishers(), one);
  }
}

TEST(Graph, SubgraphEndsAreThoseOfTheCopy) {
  // a -> b -> c and a -> d, e alone: the copy of c and d has a as its only starter and c and d
  // as its finishers, though b, a child of a, is a finisher of neither graph.
  TestGraph g;
  for (const char* k : {"a", "b", "c", "d", "e"}) ASSERT_FALSE(g.AddNode(k, Noop()));
  ASSERT_FALSE(g.Connect("a", "b"));
  ASSERT_FALSE(g.Connect("b", "c"));
  ASSERT_FALSE(g.Connect("a", "d"));
  std::vector<std::string> keys{"c", "d"};
  auto sub = g.Subgraph(keys);
  ASSERT_TRUE(sub.ok());
  // "e" is neither asked for nor an ancestor of "c" or "d", so the copy lacks it.
  EXPECT_EQ(sub.value()->Keys(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(sub.value()->Finishers(), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(sub.value()->Edges(),
            (std::vector<std::pair<std::string, std::string>>{{"a", "b"}, {"a", "d"}, {"b", "c"}}));
  // The starters are where a walk of the copy begins: every node runs, each after its parent.
  std::vector<std::string> order;
  sync::Mutex mu;
  auto record = [&](const std::string& key) { return Recording(order, mu, key); };
  TestGraph h;
  for (const char* k : {"a", "b", "c", "d"}) ASSERT_FALSE(h.AddNode(k, record(k)));
  ASSERT_FALSE(h.Connect("a", "b"));
  ASSERT_FALSE(h.Connect("b", "c"));
  ASSERT_FALSE(h.Connect("a", "d"));
  std::vector<std::string> all{"c", "d"};
  auto copy = h.Subgraph(all);
  ASSERT_TRUE(copy.ok());
  // With one node at a time the recorded order is a valid sequence, though the place of "d" after
  // "a" is left open.
  EXPECT_TRUE(copy.value()->Walk(trace::Context(), nullptr, WalkOpts{1}).empty());
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], "a");
  EXPECT_LT(std::find(order.begin(), order.end(), "b"), std::find(order.begin(), order.end(), "c"));
}

TEST(Graph, ExpandedOwnerWaitsForEveryFinisherOfItsSubgraph) {
  // The subgraph x -> u, x -> y -> z and w alone, its edges added out of order and one twice:
  // an owner runs after its three finishers, z at the end of the chain too, whether the walk
  // owns the subgraph, a copy or shares it frozen, and before its own child.
  enum class Form { kBuilt, kCopy, kShared };
  for (Form form : {Form::kBuilt, Form::kCopy, Form::kShared}) {
    SCOPED_TRACE(static_cast<int>(form));
    std::vector<std::string> order;
    sync::Mutex mu;
    auto record = [&](const std::string& key) { return Recording(order, mu, key); };
    auto sub = std::make_shared<TestGraph>();
    for (const char* k : {"z", "y", "x", "w", "u"}) ASSERT_FALSE(sub->AddNode(k, record(k)));
    ASSERT_FALSE(sub->Connect("y", "z"));
    ASSERT_FALSE(sub->Connect("x", "y"));
    ASSERT_FALSE(sub->Connect("x", "u"));
    ASSERT_FALSE(sub->Connect("y", "z"));
    std::vector<std::string> all{"u", "w", "z"};
    std::shared_ptr<TestGraph> walked = sub;
    // The copy of the three finishers is the whole subgraph: "z" brings "y" and "x", and "w" is
    // named itself because nothing leads to it.
    if (form != Form::kBuilt) walked = sub->Subgraph(all).value();
    ASSERT_EQ(walked->Finishers(), all);
    // The first callable expands the node and the second runs it, so "owner" is recorded only when
    // the node itself executes, not when it hands out its subgraph.
    auto owner = std::make_shared<testing::FullNode>(
        [&](const trace::Context&, const TestData&) {
          Expansion<TestData> x;
          // A graph given as `Shared` is read in place without its lock, so nobody may change it
          // any more; one given as `Subgraph` is taken over by the walk.
          if (form == Form::kShared) {
            x.Shared = walked;
          } else {
            x.Subgraph = walked;
          }
          return x;
        },
        [&](const trace::Context&, const TestData&) {
          sync::MutexLock lock(mu);
          order.push_back("owner");
          return std::optional<errors::Error>();
        });
    TestGraph g;
    ASSERT_FALSE(g.AddNode("owner", owner));
    ASSERT_FALSE(g.AddNode("after", record("after")));
    ASSERT_FALSE(g.Connect("owner", "after"));
    EXPECT_TRUE(g.Walk(trace::Context(), testing::Text("d"), WalkOpts{1}).empty());
    // Five subgraph nodes, the owner and its child: 5 + 1 + 1 = 7.
    ASSERT_EQ(order.size(), 7u);
    EXPECT_EQ(order[5], "owner");
    EXPECT_EQ(order[6], "after");
    // Only membership is checked for the first five, because "w" and "u" may fall at different
    // places among them; sorting removes that freedom.
    std::vector<std::string> first(order.begin(), order.begin() + 5);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<std::string>{"u", "w", "x", "y", "z"}));
  }
}

TEST(Graph, ReadersShareTheLock) {
  TestGraph g;
  for (int i = 0; i < 200; ++i) ASSERT_FALSE(g.AddNode(Numbered("n", i), Noop()));
  for (int i = 1; i < 200; ++i) {
    ASSERT_FALSE(g.Connect(Numbered("n", i - 1), Numbered("n", i)));
  }
  std::vector<std::thread> readers;
  // Sized before the threads start: each one writes its own element, so no lock is needed and the
  // vector never reallocates.
  std::vector<std::size_t> sizes(6);
  for (int t = 0; t < 6; ++t) {
    // `t` is captured by value because the loop changes it while the thread runs.
    readers.emplace_back([&, t] {
      std::vector<std::string> keys{Numbered("n", 100 + t)};
      for (int i = 0; i < 20; ++i) sizes[t] = g.Subgraph(keys).value()->Size();
      (void)g.Finishers();
    });
  }
  // Joining comes before the sizes are read, so the threads' writes are complete and visible.
  for (std::thread& t : readers) t.join();
  // Node 100 + t has the nodes 0 to 100 + t in its copy, itself included: 101 for the first thread
  // and 106 for the last.
  for (int t = 0; t < 6; ++t) EXPECT_EQ(sizes[t], static_cast<std::size_t>(101 + t));
}

}  // namespace
}  // namespace ovpolicy::policy::runtime::framework::graph
