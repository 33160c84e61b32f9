#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "policy/runtime/framework/graph/graph.h"
#include "policy/runtime/framework/graph/test_nodes.h"
#include "policy/runtime/framework/graph/test_threads.h"
#include "policy/runtime/framework/graph/thread_pool.h"

namespace ovpolicy::policy::runtime::framework::graph {
namespace {

using namespace std::chrono_literals;
using testing::ExecNode;
using testing::FullNode;
using testing::Noop;
using testing::Numbered;
using testing::Rendezvous;
using testing::TestData;
using testing::TestGraph;
using testing::Text;
using testing::ThreadCount;

using Opt = std::optional<errors::Error>;

// Counts nodes running at once and keeps the peak.
struct Gauge {
  std::atomic<int> now{0};
  std::atomic<int> peak{0};
  void Enter() {
    int n = ++now;
    int p = peak.load();
    while (n > p && !peak.compare_exchange_weak(p, n)) {}
  }
  void Leave() { --now; }
};

// Records the data each key received, in run order.
struct Seen {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> runs;
  void Add(std::string key, const TestData& d) {
    std::lock_guard lock(mu);
    runs.emplace_back(std::move(key), d ? *d : "<none>");
  }
};

GraphNodePtr Recorder(Seen& seen, std::string key, Opt fail = std::nullopt) {
  return std::make_shared<ExecNode>([&seen, key, fail](const trace::Context&, const TestData& d) {
    seen.Add(key, d);
    return fail;
  });
}

TEST(Walk, EmptyGraphWalksAtOnce) {
  TestGraph g;
  EXPECT_TRUE(g.Walk(trace::Context(), Text("d")).empty());
}

TEST(Walk, DataFlowsFromParentsAndExpansions) {
  Seen seen;
  auto sub = std::make_shared<TestGraph>();
  ASSERT_FALSE(sub->AddNode("s", Recorder(seen, "s")));
  TestGraph g;
  ASSERT_FALSE(g.AddNode("a", Recorder(seen, "a")));
  auto owner = std::make_shared<FullNode>(
      [&](const trace::Context&, const TestData& d) {
        seen.Add("o.expand", d);
        std::vector<std::string> keys{"s"};
        return Expansion<TestData>{sub->Subgraph(keys).value(), Text("from o"), std::nullopt};
      },
      [&](const trace::Context&, const TestData& d) {
        seen.Add("o.execute", d);
        return Opt();
      });
  ASSERT_FALSE(g.AddNode("o", owner));
  ASSERT_FALSE(g.AddNode("z", Recorder(seen, "z")));
  ASSERT_FALSE(g.Connect("a", "o"));
  ASSERT_FALSE(g.Connect("o", "z"));
  EXPECT_TRUE(g.Walk(trace::Context(), Text("walk"), WalkOpts{1}).empty());
  std::vector<std::pair<std::string, std::string>> want{
      {"a", "walk"}, {"o.expand", "walk"}, {"s", "from o"}, {"o.execute", "walk"}, {"z", "walk"}};
  EXPECT_EQ(seen.runs, want);
}

TEST(Walk, ExpandErrorsAndExceptionsFailTheOwner) {
  Seen seen;
  TestGraph g;
  auto failing = std::make_shared<FullNode>(
      [](const trace::Context&, const TestData&) {
        return Expansion<TestData>{nullptr, nullptr, errors::Error("no subgraph")};
      },
      [&](const trace::Context&, const TestData& d) {
        seen.Add("bad.execute", d);
        return Opt();
      });
  auto throwing = std::make_shared<FullNode>(
      [](const trace::Context&, const TestData&) -> Expansion<TestData> { throw 42; },
      [](const trace::Context&, const TestData&) { return Opt(); });
  ASSERT_FALSE(g.AddNode("bad", failing));
  ASSERT_FALSE(g.AddNode("boom", throwing));
  ASSERT_FALSE(g.AddNode("child", Recorder(seen, "child")));
  ASSERT_FALSE(g.AddNode("free", Recorder(seen, "free")));
  ASSERT_FALSE(g.Connect("bad", "child"));
  ASSERT_FALSE(g.Connect("boom", "child"));
  WalkErrors errs = g.Walk(trace::Context(), Text("d"), WalkOpts{2});
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs.at("bad").Message(), "no subgraph");
  EXPECT_EQ(errs.at("boom").Message(), "Expand of node boom threw an exception: unknown exception");
  ASSERT_EQ(seen.runs.size(), 1u);
  EXPECT_EQ(seen.runs[0].first, "free");
}

TEST(Walk, ManyNodesNeverExceedParallelism) {
  Gauge gauge;
  Rendezvous meet(4);  // the first four wait for each other, so four run at once
  TestGraph g;
  auto node = std::make_shared<ExecNode>([&](const trace::Context&, const TestData&) {
    gauge.Enter();
    (void)meet.Arrive();
    std::this_thread::sleep_for(2ms);  // a fifth at once would show
    gauge.Leave();
    return Opt();
  });
  for (int i = 0; i < 200; ++i) ASSERT_FALSE(g.AddNode(Numbered("n", i), node));
  EXPECT_TRUE(g.Walk(trace::Context(), nullptr, WalkOpts{4}).empty());
  EXPECT_EQ(gauge.peak.load(), 4);
  EXPECT_EQ(gauge.now.load(), 0);
}

TEST(Walk, SharedSubgraphsAreWalkedInPlaceByEveryWalk) {
  // One shared graph a -> b serves the owners of two walks at once and of a walk after them:
  // each walk runs both nodes once, in order, with its own data, before the owner completes,
  // and the shared graph keeps its nodes and edges.
  Seen seen;
  auto shared = std::make_shared<TestGraph>();
  ASSERT_FALSE(shared->AddNode("a", Recorder(seen, "a")));
  ASSERT_FALSE(shared->AddNode("b", Recorder(seen, "b")));
  ASSERT_FALSE(shared->Connect("a", "b"));
  std::shared_ptr<const TestGraph> frozen = shared;
  auto owner = std::make_shared<FullNode>(
      [&](const trace::Context&, const TestData& d) {
        Expansion<TestData> x;
        x.Shared = frozen;
        x.Data = d;
        return x;
      },
      [&](const trace::Context&, const TestData& d) {
        seen.Add("owner", d);
        return Opt();
      });
  auto walk = [&](const std::string& name) {
    TestGraph g;
    EXPECT_FALSE(g.AddNode("owner", owner));
    EXPECT_TRUE(g.Walk(trace::Context(), Text(name)).empty());
  };
  std::thread one(walk, "one");
  std::thread two(walk, "two");
  one.join();
  two.join();
  walk("three");
  std::map<std::string, std::vector<std::string>> byWalk;
  for (const auto& [key, data] : seen.runs) byWalk[data].push_back(key);
  const std::vector<std::string> order{"a", "b", "owner"};
  EXPECT_EQ(byWalk["one"], order);
  EXPECT_EQ(byWalk["two"], order);
  EXPECT_EQ(byWalk["three"], order);
  EXPECT_EQ(byWalk.size(), 3u);
  EXPECT_EQ(shared->Size(), 2u);
  EXPECT_EQ(shared->Edges(), (std::vector<std::pair<std::string, std::string>>{{"a", "b"}}));
}

TEST(Walk, ExpansionsFarPastAWalksFirstRoomRunEachNodeOnceInOrder) {
  // Three owners each expand into a chain of their own, hundreds of nodes long, in which a
  // node also waits for the one two before it: the walk's table of node states grows several
  // times while owners, counts of parents left and ready nodes are held in it.
  // Each chain runs once, in order, with its owner's data, and each owner after its chain.
  const int length = 300;
  Seen seen;
  auto owner = std::make_shared<FullNode>(
      [&](const trace::Context&, const TestData& d) {
        auto sub = std::make_shared<TestGraph>();
        for (int i = 0; i < length; ++i) {
          EXPECT_FALSE(sub->AddNode(Numbered("c", i), Recorder(seen, Numbered("c", i))));
          // Two parents each (but the first two): a node waits for both.
          if (i > 0) {
            EXPECT_FALSE(sub->Connect(Numbered("c", i - 1), Numbered("c", i)));
          }
          if (i > 1) {
            EXPECT_FALSE(sub->Connect(Numbered("c", i - 2), Numbered("c", i)));
          }
        }
        return Expansion<TestData>{sub, d, std::nullopt};
      },
      [&](const trace::Context&, const TestData& d) {
        seen.Add("owner", d);
        return Opt();
      });
  TestGraph g;
  const std::vector<std::string> owners{"x", "y", "z"};
  for (const auto& o : owners) ASSERT_FALSE(g.AddNode(o, owner));
  EXPECT_TRUE(g.Walk(trace::Context(), Text("d")).empty());
  std::vector<std::string> chains;
  int ownersRun = 0;
  for (const auto& [key, data] : seen.runs) {
    EXPECT_EQ(data, "d") << key;
    if (key == "owner") {
      ++ownersRun;
      // Every node of the owner's chain (and of any chain begun before) has run.
      EXPECT_GE(chains.size(), static_cast<std::size_t>(ownersRun) * length);
    } else {
      chains.push_back(key);
    }
  }
  EXPECT_EQ(ownersRun, 3);
  ASSERT_EQ(chains.size(), 3u * length);
  // The chains may interleave; each key runs three times, and the n-th run of each key
  // comes after the n-th run of the key before it.
  std::map<std::string, std::vector<std::size_t>> at;
  for (std::size_t i = 0; i < chains.size(); ++i) at[chains[i]].push_back(i);
  for (int i = 0; i < length; ++i) {
    ASSERT_EQ(at[Numbered("c", i)].size(), 3u) << i;
    if (i == 0) continue;
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_LT(at[Numbered("c", i - 1)][k], at[Numbered("c", i)][k]) << i;
    }
  }
}

TEST(Walk, ExpandedOwnersDoNotCountAgainstParallelism) {
  // Four owners at P=4 expand; their four subgraph nodes can only all meet while the owners
  // wait outside `processing`.
  const int p = 4;
  Rendezvous meet(p);
  std::atomic<int> met{0};
  Gauge gauge;
  auto inner = std::make_shared<ExecNode>([&](const trace::Context&, const TestData&) {
    gauge.Enter();
    if (meet.Arrive()) ++met;
    gauge.Leave();
    return Opt();
  });
  auto owner = std::make_shared<FullNode>(
      [&](const trace::Context&, const TestData& d) {
        auto sub = std::make_shared<TestGraph>();
        (void)sub->AddNode("inner", inner);
        return Expansion<TestData>{sub, d, std::nullopt};
      },
      [](const trace::Context&, const TestData&) { return Opt(); });
  TestGraph g;
  for (int i = 0; i < p; ++i) ASSERT_FALSE(g.AddNode(Numbered("o", i), owner));
  EXPECT_TRUE(g.Walk(trace::Context(), nullptr, WalkOpts{p}).empty());
  EXPECT_EQ(met.load(), p);
  EXPECT_EQ(gauge.peak.load(), p);
}

TEST(Walk, WorkerThreadsAreJoinedBeforeWalkReturns) {
  // Eight nodes meet at once, so the walk holds eight threads; each node leaves only after a
  // pause. Every node must have left before Walk returns, and a second walk of the same width
  // runs on the threads the first one gave back.
  std::atomic<int> inside{0};
  std::atomic<int> left{0};
  std::atomic<int> met{0};
  auto walk = [&] {
    Rendezvous meet(8);
    auto node = std::make_shared<ExecNode>([&](const trace::Context&, const TestData&) {
      ++inside;
      if (meet.Arrive()) ++met;
      std::this_thread::sleep_for(1ms);
      ++left;
      --inside;
      return Opt();
    });
    TestGraph g;
    for (int i = 0; i < 64; ++i) EXPECT_FALSE(g.AddNode(Numbered("n", i), node));
    EXPECT_TRUE(g.Walk(trace::Context(), nullptr, WalkOpts{8}).empty());
    EXPECT_EQ(inside.load(), 0);
    EXPECT_EQ(left.load(), 64);
  };
  walk();
  const std::size_t started = ThreadPool::Shared().Started();
  const int threads = ThreadCount();
  // The calling thread is one of the eight when its stack is large enough.
  EXPECT_GE(started + (ThreadPool::StackSuffices() ? 1 : 0), 8u);
  left = 0;
  walk();
  EXPECT_EQ(met.load(), 128);  // every node of both walks passed the meeting in time
  EXPECT_EQ(ThreadPool::Shared().Started(), started);
  EXPECT_EQ(ThreadCount(), threads);
}

TEST(Walk, SequentialWalksReuseAHandfulOfThreads) {
  const std::size_t before = ThreadPool::Shared().Started();
  auto node = std::make_shared<ExecNode>([](const trace::Context&, const TestData&) {
    std::this_thread::sleep_for(50us);
    return Opt();
  });
  TestGraph g;
  for (int i = 0; i < 16; ++i) ASSERT_FALSE(g.AddNode(Numbered("n", i), node));
  for (int w = 0; w < 100; ++w) ASSERT_TRUE(g.Walk(trace::Context(), nullptr, WalkOpts{4}).empty());
  EXPECT_LE(ThreadPool::Shared().Started() - before, 4u);
}

TEST(Walk, NodesRunOnLargeStacks) {
  std::atomic<std::size_t> smallest{~std::size_t{0}};
  auto node = std::make_shared<ExecNode>([&](const trace::Context&, const TestData&) {
    const std::size_t size = ThreadPool::StackLeft();
    std::size_t cur = smallest.load();
    while (size < cur && !smallest.compare_exchange_weak(cur, size)) {}
    return Opt();
  });
  TestGraph g;
  for (int i = 0; i < 16; ++i) ASSERT_FALSE(g.AddNode(Numbered("n", i), node));
  EXPECT_TRUE(g.Walk(trace::Context(), nullptr, WalkOpts{4}).empty());
  EXPECT_GE(smallest.load(), ThreadPool::kRunnerStack);
}

TEST(Walk, ChainRunsOnTheCallingThread) {
  // A chain has one ready node at a time: a caller with a large stack runs all of it itself.
  ASSERT_TRUE(ThreadPool::StackSuffices());
  std::atomic<int> elsewhere{0};
  const std::thread::id caller = std::this_thread::get_id();
  auto node = std::make_shared<ExecNode>([&](const trace::Context&, const TestData&) {
    if (std::this_thread::get_id() != caller) ++elsewhere;
    return Opt();
  });
  TestGraph g;
  for (int i = 0; i < 8; ++i) ASSERT_FALSE(g.AddNode(Numbered("n", i), node));
  for (int i = 1; i < 8; ++i) ASSERT_FALSE(g.Connect(Numbered("n", i - 1), Numbered("n", i)));
  const std::size_t before = ThreadPool::Shared().Started();
  EXPECT_TRUE(g.Walk(trace::Context(), nullptr, WalkOpts{4}).empty());
  EXPECT_EQ(elsewhere.load(), 0);
  EXPECT_EQ(ThreadPool::Shared().Started(), before);
}

TEST(Walk, CallerWithASmallStackLeavesNodesToThePool) {
  // Nodes run with as much stack as a pooled thread's, whoever calls the walk.
  std::atomic<std::size_t> smallest{~std::size_t{0}};
  std::atomic<int> runs{0};
  auto node = std::make_shared<ExecNode>([&](const trace::Context&, const TestData&) {
    const std::size_t size = ThreadPool::StackLeft();
    std::size_t cur = smallest.load();
    while (size < cur && !smallest.compare_exchange_weak(cur, size)) {}
    ++runs;
    return Opt();
  });
  TestGraph g;
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(g.AddNode(Numbered("n", i), node));
  ASSERT_FALSE(g.Connect("n0", "n1"));
  struct Call {
    TestGraph* G;
    bool Suffices = true;
    bool Ok = false;
  } call{&g};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, std::size_t{256} << 10), 0);
  pthread_t t;
  auto body = [](void* arg) -> void* {
    auto* c = static_cast<Call*>(arg);
    c->Suffices = ThreadPool::StackSuffices();
    c->Ok = c->G->Walk(trace::Context(), nullptr, WalkOpts{2}).empty();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, body, &call), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(pthread_join(t, nullptr), 0);
  EXPECT_FALSE(call.Suffices);
  EXPECT_TRUE(call.Ok);
  EXPECT_EQ(runs.load(), 4);
  EXPECT_GE(smallest.load(), ThreadPool::kRunnerStack);
}

TEST(Walk, ConcurrentWalksDoNotShareThreads) {
  // Eight walks at P=4, each node waiting for all 32: only threads of their own make it.
  const int walks = 8, p = 4;
  Rendezvous meet(walks * p);
  std::atomic<int> met{0};
  auto node = std::make_shared<ExecNode>([&](const trace::Context&, const TestData&) {
    if (meet.Arrive()) ++met;
    return Opt();
  });
  std::vector<std::thread> callers;
  for (int w = 0; w < walks; ++w) {
    callers.emplace_back([&] {
      TestGraph g;
      for (int i = 0; i < p; ++i) (void)g.AddNode(Numbered("n", i), node);
      (void)g.Walk(trace::Context(), nullptr, WalkOpts{p});
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(met.load(), walks * p);
}

TEST(Walk, SameGraphWalksOneAfterTheOther) {
  Gauge gauge;
  auto node = std::make_shared<ExecNode>([&](const trace::Context&, const TestData&) {
    gauge.Enter();
    std::this_thread::sleep_for(1ms);
    gauge.Leave();
    return Opt();
  });
  TestGraph g;
  for (int i = 0; i < 8; ++i) ASSERT_FALSE(g.AddNode(Numbered("n", i), node));
  std::vector<std::thread> callers;
  for (int w = 0; w < 4; ++w) {
    callers.emplace_back([&] { (void)g.Walk(trace::Context(), nullptr, WalkOpts{2}); });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(gauge.peak.load(), 2);
}

TEST(WalkDeathTest, ParallelismBelowOneAborts) {
  TestGraph g;
  ASSERT_FALSE(g.AddNode("a", Noop()));
  EXPECT_DEATH((void)g.Walk(trace::Context(), nullptr, WalkOpts{0}),
               "parallelism cannot be less than 1");
}

}  // namespace
}  // namespace ovpolicy::policy::runtime::framework::graph
