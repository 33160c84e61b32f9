// The dependency graph: walks of wide, long and expanding graphs, of one evaluation's shape, of
// one node and of blocking nodes, the cycle test on a diamond lattice and subgraph copies, beside
// the cost of lending a pooled thread and of starting and joining four threads, measured in the
// same run.
#include <benchmark/benchmark.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "policy/runtime/framework/graph/graph.h"
#include "policy/runtime/framework/graph/thread_pool.h"

namespace {

namespace graph = ovpolicy::policy::runtime::framework::graph;
using Data = const int*;
using Graph = graph::Graph<Data>;
using ovpolicy::errors::Error;
using ovpolicy::trace::Context;

std::string Key(const char* prefix, long i) {
  std::string out(prefix);
  out += std::to_string(i);
  return out;
}

class Noop final : public graph::ExecutableGraphNode<Data> {
 public:
  std::string_view Kind() const override { return "noop"; }
  std::optional<Error> Execute(const Context&, const Data&) const override { return std::nullopt; }
};

// Expands into a fresh three-node chain of no-op nodes, then executes.
class Expander final : public graph::ExpandableGraphNode<Data>,
                       public graph::ExecutableGraphNode<Data> {
 public:
  explicit Expander(graph::GraphNodePtr leaf) : leaf_(std::move(leaf)) {}
  std::string_view Kind() const override { return "expander"; }
  graph::Expansion<Data> Expand(const Context&, const Data& d) const override {
    auto sub = std::make_shared<Graph>();
    (void)sub->AddNode("filter", leaf_);
    (void)sub->AddNode("enforce", leaf_);
    (void)sub->AddNode("commit", leaf_);
    (void)sub->Connect("filter", "enforce");
    (void)sub->Connect("enforce", "commit");
    return {sub, d, std::nullopt};
  }
  std::optional<Error> Execute(const Context&, const Data&) const override { return std::nullopt; }

 private:
  graph::GraphNodePtr leaf_;
};

const int kData = 0;

void WalkOnce(benchmark::State& state, Graph& g, int p) {
  for (auto _ : state) {
    graph::WalkErrors errs = g.Walk(Context(), &kData, graph::WalkOpts{p});
    if (!errs.empty()) state.SkipWithError("walk failed");
  }
}

void BM_WalkIndependent(benchmark::State& state) {
  Graph g;
  auto node = std::make_shared<Noop>();
  for (long i = 0; i < state.range(0); ++i) (void)g.AddNode(Key("n", i), node);
  WalkOnce(state, g, 4);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WalkIndependent)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WalkChain(benchmark::State& state) {
  Graph g;
  auto node = std::make_shared<Noop>();
  for (long i = 0; i < state.range(0); ++i) {
    (void)g.AddNode(Key("n", i), node);
    if (i > 0) (void)g.Connect(Key("n", i - 1), Key("n", i));
  }
  WalkOnce(state, g, 4);
}
BENCHMARK(BM_WalkChain)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WalkExpanding(benchmark::State& state) {
  Graph g;
  auto node = std::make_shared<Expander>(std::make_shared<Noop>());
  for (long i = 0; i < state.range(0); ++i) (void)g.AddNode(Key("p", i), node);
  WalkOnce(state, g, 4);
}
BENCHMARK(BM_WalkExpanding)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The shape of one policy evaluation: two set-level locals and three policies, each expanding
// into a filter, enforce and commit chain, walked once per case.
void BM_WalkSmallEvaluation(benchmark::State& state) {
  Graph g;
  auto leaf = std::make_shared<Noop>();
  auto policy = std::make_shared<Expander>(leaf);
  (void)g.AddNode("local.a", leaf);
  (void)g.AddNode("local.b", leaf);
  for (long i = 0; i < 3; ++i) {
    (void)g.AddNode(Key("p", i), policy);
    (void)g.Connect("local.a", Key("p", i));
    (void)g.Connect("local.b", Key("p", i));
  }
  WalkOnce(state, g, 4);
}
BENCHMARK(BM_WalkSmallEvaluation)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WalkOneNode(benchmark::State& state) {
  Graph g;
  (void)g.AddNode("only", std::make_shared<Noop>());
  WalkOnce(state, g, 4);
}
BENCHMARK(BM_WalkOneNode)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Four independent nodes that each block for 2 ms (a plugin call, say) at parallelism 4: the
// walk's first helper comes from the pool's watcher once the ready nodes have waited a tick.
class Sleeper final : public graph::ExecutableGraphNode<Data> {
 public:
  std::string_view Kind() const override { return "sleeper"; }
  std::optional<Error> Execute(const Context&, const Data&) const override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::nullopt;
  }
};

void BM_WalkWideBlocking(benchmark::State& state) {
  Graph g;
  auto node = std::make_shared<Sleeper>();
  for (long i = 0; i < 4; ++i) (void)g.AddNode(Key("n", i), node);
  WalkOnce(state, g, 4);
}
BENCHMARK(BM_WalkWideBlocking)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cost of lending a thread: one lease to a parked pooled thread and its return, what a
// walk would pay for a helper on nodes that end sooner than the helper wakes.
class RoundTrip final : public graph::Lease {
 public:
  void Work() override {}
  void Returned() override {
    std::lock_guard lock(mu_);
    back_ = true;
    cv_.notify_one();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return back_; });
    back_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool back_ = false;
};

void BM_LendRoundTrip(benchmark::State& state) {
  graph::ThreadPool pool;
  RoundTrip lease;
  for (auto _ : state) {
    if (!pool.Lend(lease)) state.SkipWithError("no thread");
    lease.Wait();
  }
}
BENCHMARK(BM_LendRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The reference: start four threads with 8 MiB stacks and join them.
void BM_StartJoinFourThreads(benchmark::State& state) {
  for (auto _ : state) {
    pthread_t t[4];
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, graph::ThreadPool::kStackSize);
    for (pthread_t& x : t)
      pthread_create(
          &x, &attr, [](void*) -> void* { return nullptr; }, nullptr);
    for (pthread_t& x : t) pthread_join(x, nullptr);
    pthread_attr_destroy(&attr);
  }
}
BENCHMARK(BM_StartJoinFourThreads)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The reference for chains: 1,000 round trips between this thread and a worker through a mutex
// and a condition variable, the least one scheduled node costs.
void BM_HandoffRoundTrips(benchmark::State& state) {
  for (auto _ : state) {
    std::mutex mu;
    std::condition_variable cv;
    long turn = 0;  // even: the worker's move, odd: this thread's
    const long trips = state.range(0);
    std::thread worker([&] {
      std::unique_lock lock(mu);
      for (long i = 0; i < trips; ++i) {
        cv.wait(lock, [&] { return turn % 2 == 0; });
        ++turn;
        cv.notify_all();
      }
    });
    {
      std::unique_lock lock(mu);
      for (long i = 0; i < trips; ++i) {
        cv.wait(lock, [&] { return turn % 2 == 1; });
        ++turn;
        cv.notify_all();
      }
    }
    worker.join();
  }
}
BENCHMARK(BM_HandoffRoundTrips)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Connect from a new node to the top of a lattice of `levels` diamonds: 2^levels paths below.
void BM_ConnectLattice(benchmark::State& state) {
  Graph g;
  auto node = std::make_shared<Noop>();
  (void)g.AddNode("top", node);
  std::string prev = "top";
  for (long i = 0; i < state.range(0); ++i) {
    std::string l = Key("l", i), r = Key("r", i), m = Key("m", i);
    (void)g.AddNode(l, node);
    (void)g.AddNode(r, node);
    (void)g.AddNode(m, node);
    (void)g.Connect(prev, l);
    (void)g.Connect(prev, r);
    (void)g.Connect(l, m);
    (void)g.Connect(r, m);
    prev = m;
  }
  long n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string from = Key("new", n++);
    (void)g.AddNode(from, node);
    state.ResumeTiming();
    if (g.Connect(from, "top")) state.SkipWithError("connect failed");
  }
}
BENCHMARK(BM_ConnectLattice)->Arg(40)->Unit(benchmark::kMicrosecond);

// Subgraph of 100 policies from 10,000 nodes: 250 chains of 4 locals, 9,000 policies that each
// depend on the end of one chain.
void BM_Subgraph(benchmark::State& state) {
  Graph g;
  auto node = std::make_shared<Noop>();
  for (long c = 0; c < 250; ++c) {
    for (long j = 0; j < 4; ++j) {
      (void)g.AddNode(Key(Key("d:local.c", c).append(".").c_str(), j), node);
      if (j > 0) {
        (void)g.Connect(Key(Key("d:local.c", c).append(".").c_str(), j - 1),
                        Key(Key("d:local.c", c).append(".").c_str(), j));
      }
    }
  }
  for (long p = 0; p < 9000; ++p) {
    (void)g.AddNode(Key("f:resource_policy.t.p", p), node);
    (void)g.Connect(Key(Key("d:local.c", p % 250).append(".").c_str(), 3),
                    Key("f:resource_policy.t.p", p));
  }
  std::vector<std::string> keys;
  for (long p = 0; p < 9000; p += 90) keys.push_back(Key("f:resource_policy.t.p", p));
  for (auto _ : state) {
    auto sub = g.Subgraph(keys);
    if (!sub.ok()) state.SkipWithError("subgraph failed");
    benchmark::DoNotOptimize(sub);
  }
}
BENCHMARK(BM_Subgraph)->Unit(benchmark::kMicrosecond);

}  // namespace
