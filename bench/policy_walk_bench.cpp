// One evaluation of one policy with two locals, a filter and two enforce blocks: the policy
// node expands into its subgraph, the walk runs it and the detail is collected. Timed beside
// the walk of one node that does nothing, in the same run (the walker's fixed cost). Both are
// timed by the wall clock; the counters are medians in milliseconds. Last, the enforce blocks
// of a policy whose messages call "core::" functions, run on the calling thread, when every
// condition passes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paired.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/testing/policy_fixture.h"
#include "value/value.h"

namespace {

namespace rt = ovpolicy::policy::runtime;
using ovpolicy::bench::PairedMedians;

// The wall clock in seconds: the walk runs its nodes on threads of its own, so the calling
// thread's CPU time would miss their work.
double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr std::string_view kPolicy = R"(resource_policy "t" "n" {
  locals {
    l1 = attrs.a
    l2 = "${local.l1}-suffix"
  }
  filter = local.l2 != ""
  enforce {
    condition = attrs.a == "x"
    error_message = "a is ${attrs.a}"
  }
  enforce {
    condition = length(local.l2) > 3
    info_message = "l2 is ${local.l2}"
  }
}
)";

class Noop final
    : public ovpolicy::policy::runtime::framework::graph::ExecutableGraphNode<rt::EvalNodeData> {
 public:
  std::string_view Kind() const override { return "noop"; }
  std::optional<ovpolicy::errors::Error> Execute(const ovpolicy::trace::Context&,
                                                 const rt::EvalNodeData&) const override {
    return std::nullopt;
  }
};

std::unique_ptr<rt::EvaluationData> NewData() {
  rt::EvaluationOptions opts;
  opts.Attrs = ovpolicy::value::ObjectVal({{"a", ovpolicy::value::StringVal("x")}}).value();
  opts.Meta = ovpolicy::value::EmptyObjectVal();
  return rt::NewEvaluationData(std::move(opts));
}

// The subgraph an expansion gives, owned or shared, or null.
const rt::EvalGraph* SubgraphOf(
    const ovpolicy::policy::runtime::framework::graph::Expansion<rt::EvalNodeData>& e) {
  if (e.Subgraph) return e.Subgraph.get();
  return e.Shared.get();
}

void BM_ExpandAndWalkPolicy(benchmark::State& state) {
  auto fixture = rt::testing::ReadPolicyFixture(kPolicy, "policies/a.policy.vyr", "policies");
  if (fixture.Diags.HasErrors() || fixture.Policies.size() != 1) {
    state.SkipWithError("fixture did not read");
    return;
  }
  const auto policy = fixture.Policies[0];
  const auto noop = std::make_shared<Noop>();
  PairedMedians(
      state, "policy",
      [&] {
        const double start = WallSeconds();
        auto data = NewData();
        rt::EvalGraph graph;
        (void)graph.AddNode(policy->PolicyAddress(), policy);
        auto failed = graph.Walk(ovpolicy::trace::Context(), data.get());
        auto details = data->CloseWithDetails();
        if (!failed.empty() || details.size() != 1 || details[0].EnforceResults.size() != 2) {
          state.SkipWithError("the walk went wrong");
        }
        benchmark::DoNotOptimize(details);
        return WallSeconds() - start;
      },
      "noop_node",
      [&] {
        const double start = WallSeconds();
        auto data = NewData();
        rt::EvalGraph graph;
        (void)graph.AddNode("noop", noop);
        auto failed = graph.Walk(ovpolicy::trace::Context(), data.get());
        benchmark::DoNotOptimize(failed);
        return WallSeconds() - start;
      });
}
BENCHMARK(BM_ExpandAndWalkPolicy)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same work on the calling thread alone: the expansion, then every node of the subgraph in
// dependency order, then the details; no walker threads. CPU time of this thread.
void BM_ExpandAndRunPolicySerially(benchmark::State& state) {
  auto fixture = rt::testing::ReadPolicyFixture(kPolicy, "policies/a.policy.vyr", "policies");
  if (fixture.Diags.HasErrors() || fixture.Policies.size() != 1) {
    state.SkipWithError("fixture did not read");
    return;
  }
  const auto& policy = *fixture.Policies[0];
  const std::string addr = policy.PolicyAddress();
  const std::string order[] = {addr + ":local.l1",   addr + ":local.l2",   addr + ".filter",
                               addr + ".enforce[0]", addr + ".enforce[1]", addr + ".commit"};
  using Exec = ovpolicy::policy::runtime::framework::graph::ExecutableGraphNode<rt::EvalNodeData>;
  std::vector<double> times;
  for (auto _ : state) {
    const double start = ovpolicy::bench::ThreadCpuSeconds();
    auto data = NewData();
    auto expansion = policy.Expand(ovpolicy::trace::Context(), data.get());
    const rt::EvalGraph* subgraph = SubgraphOf(expansion);
    if (subgraph == nullptr || subgraph->Size() != 6) {
      state.SkipWithError("unexpected subgraph");
      return;
    }
    for (const auto& key : order) {
      const auto& node = dynamic_cast<const Exec&>(**subgraph->NodeImpl(key));
      (void)node.Execute(ovpolicy::trace::Context(), data.get());
    }
    auto details = data->CloseWithDetails();
    if (details.size() != 1 || details[0].EnforceResults.size() != 2) {
      state.SkipWithError("the run went wrong");
    }
    benchmark::DoNotOptimize(details);
    times.push_back(ovpolicy::bench::ThreadCpuSeconds() - start);
  }
  std::sort(times.begin(), times.end());
  if (!times.empty()) state.counters["median_us"] = times[times.size() / 2] * 1e6;
}
BENCHMARK(BM_ExpandAndRunPolicySerially)->Unit(benchmark::kMicrosecond);

// Three blocks that pass, each with an error message that calls "core::" functions, and one
// with an info message that does.
constexpr std::string_view kMessagePolicy = R"(resource_policy "t" "m" {
  enforce {
    condition = attrs.a == "x"
    error_message = "a is ${core::upper(attrs.a)}, not y"
  }
  enforce {
    condition = core::length(core::split("-", attrs.a)) >= 1
    error_message = "a needs 1 part, not ${core::length(core::split("-", attrs.a))}"
  }
  enforce {
    condition = core::startswith(attrs.a, "x")
    error_message = "a must start with one of ${core::join(", ", ["x", "y"])}"
    info_message = "a is ${core::lower(attrs.a)}"
  }
}
)";

// The enforce nodes of `kMessagePolicy` and its commit, in dependency order on the calling
// thread, every condition passing. CPU time of this thread.
void BM_RunEnforceBlocksWithMessages(benchmark::State& state) {
  auto fixture =
      rt::testing::ReadPolicyFixture(kMessagePolicy, "policies/m.policy.vyr", "policies");
  if (fixture.Diags.HasErrors() || fixture.Policies.size() != 1) {
    state.SkipWithError("fixture did not read");
    return;
  }
  const auto& policy = *fixture.Policies[0];
  const std::string addr = policy.PolicyAddress();
  const std::string order[] = {addr + ".enforce[0]", addr + ".enforce[1]", addr + ".enforce[2]",
                               addr + ".commit"};
  using Exec = ovpolicy::policy::runtime::framework::graph::ExecutableGraphNode<rt::EvalNodeData>;
  std::vector<double> times;
  for (auto _ : state) {
    auto data = NewData();
    auto expansion = policy.Expand(ovpolicy::trace::Context(), data.get());
    const rt::EvalGraph* subgraph = SubgraphOf(expansion);
    if (subgraph == nullptr || subgraph->Size() != 4) {
      state.SkipWithError("unexpected subgraph");
      return;
    }
    const double start = ovpolicy::bench::ThreadCpuSeconds();
    for (const auto& key : order) {
      const auto& node = dynamic_cast<const Exec&>(**subgraph->NodeImpl(key));
      (void)node.Execute(ovpolicy::trace::Context(), data.get());
    }
    times.push_back(ovpolicy::bench::ThreadCpuSeconds() - start);
    auto details = data->CloseWithDetails();
    if (details.size() != 1 || details[0].EnforceResults.size() != 3 ||
        details[0].EnforceResults[2].Message != "a is x") {
      state.SkipWithError("the run went wrong");
    }
    benchmark::DoNotOptimize(details);
  }
  std::sort(times.begin(), times.end());
  if (!times.empty()) state.counters["median_us"] = times[times.size() / 2] * 1e6;
}
BENCHMARK(BM_RunEnforceBlocksWithMessages)->Unit(benchmark::kMicrosecond);

}  // namespace
