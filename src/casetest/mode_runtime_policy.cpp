// Mode `runtime-policy`: policy nodes read from a policy file, their parents, their subgraphs
// and one evaluation walking them.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "casetest/args.h"
#include "casetest/mode.h"
#include "casetest/mode_runtime_common.h"
#include "casetest/policy_print.h"
#include "casetest/print.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/policy_graph.h"
#include "policy/runtime/testing/policy_fixture.h"

namespace ovpolicy::casetest {
namespace {

namespace rt = policy::runtime;

// Defaults hold for arguments the case leaves out. The directory part of `path` also serves as the
// set directory.
struct Args {
  std::string path = "policies/a.policy.vyr";
  std::string set;
  bool unknownFilters = false;
  bool allConditions = false;
};

// Adds one line per node, such as `n <- a b` for the keys `a` and `b` or `n <- none` without any,
// followed by the node's diagnostics indented by two spaces.
void AppendKeys(std::vector<std::string>& out, const std::string& key, const rt::ParentKeys& p) {
  std::string line = key + " <-";
  if (p.Keys.empty()) line += " none";
  for (const auto& k : p.Keys) line += " " + k;
  out.push_back(std::move(line));
  for (auto& l : FormatPolicyDiagnostics(p.Diags, "  ")) out.push_back(std::move(l));
}

// Makes fresh evaluation data with the case's target, flags and references, so that no graph or
// walk sees state left by another. The references go into the context of `dir` here, before the
// caller builds or evaluates anything.
std::unique_ptr<rt::EvaluationData> NewData(const Args& args, const RuntimeTarget& target,
                                            const RuntimeRefs& refs, const std::string& dir) {
  rt::EvaluationOptions opts = TargetOptions(target);
  opts.EvaluateUnknownFilters = args.unknownFilters;
  opts.EvaluateAllConditions = args.allConditions;
  auto data = rt::NewEvaluationData(std::move(opts));
  auto set = data->GetFileData(trace::Context(), dir);
  StoreRuntimeRefs(refs, set.Data->GetContext());
  return data;
}

ModeResult RunRuntimePolicy(const CaseFile& file) {
  ModeResult res;
  Args args;
  if (auto err = ParseArgs(file, {Text("path=", args.path), Text("set=", args.set),
                                  Flag("unknown-filters", args.unknownFilters),
                                  Flag("all-conditions", args.allConditions)})) {
    return ModeError(*err);
  }
  // Without a slash the `rfind` below would return npos, and the whole file name would be taken as
  // the directory.
  if (args.path.find('/') == std::string::npos) {
    return ModeError("mode \"runtime-policy\": path= needs a directory");
  }
  RuntimeSections sections = ReadRuntimeSections(file);
  if (sections.Error) return ModeError(*sections.Error);
  const RuntimeRefs& refs = sections.Refs;
  const RuntimeTarget& target = sections.Target;
  // Everything before the last slash: `policies/a.policy.vyr` gives `policies`.
  const std::string dir = args.path.substr(0, args.path.rfind('/'));
  auto fixture =
      rt::testing::ReadPolicyFixture(file.Find("input")->Content, args.path, dir, args.set);
  // Only errors stop the run here, since the nodes below are taken from the fixture.
  if (fixture.Diags.HasErrors()) return ModeError("input: " + fixture.Diags.Error());

  std::vector<std::string> parents;
  // Set-level locals come first, then the policies, each group in the fixture's order.
  for (const auto& local : fixture.SetLocals) {
    AppendKeys(parents, local->Address.String(), local->Parents());
  }
  for (const auto& policy : fixture.Policies) {
    AppendKeys(parents, policy->PolicyAddress(), policy->Parents());
  }

  std::vector<std::string> subgraphs;
  for (const auto& policy : fixture.Policies) {
    // Each policy gets its own data, so its subgraph does not depend on the policies before it.
    auto data = NewData(args, target, refs, dir);
    auto built = rt::BuildPolicyGraph(trace::Context(), data.get(), *policy);
    subgraphs.push_back("policy " + policy->PolicyAddress());
    // A graph that cannot be built becomes an `error` line under its policy, and the loop goes on,
    // so one bad policy does not hide the subgraphs of the others.
    if (!built.ok()) {
      subgraphs.push_back("error " + built.error().Message());
      continue;
    }
    for (const auto& k : built.value()->Keys()) subgraphs.push_back("node " + k);
    for (const auto& [from, to] : built.value()->Edges()) {
      subgraphs.push_back("edge " + from + " -> " + to);
    }
  }

  // One walk over the set-level locals and the policies.
  auto data = NewData(args, target, refs, dir);
  // Unlike the subgraphs above, the walk uses a single set of data for all nodes, so the policies
  // are evaluated together with the locals.
  auto walk = rt::testing::WalkFixture(trace::Context(), fixture, *data);
  std::vector<std::string> details = FormatPolicyDetails(walk.Details);
  // Nodes that failed with an error are listed after the formatted details, by key.
  for (const auto& [key, err] : walk.Failed) {
    details.push_back("failed " + key + ": " + err.Message());
  }

  res.Outputs.emplace_back("parents", std::move(parents));
  res.Outputs.emplace_back("subgraph", std::move(subgraphs));
  res.Outputs.emplace_back("details", std::move(details));
  return res;
}

// The three outputs are filled in this order by RunRuntimePolicy, and their names have to match
// the ones it uses. `refs` and `target` may be missing.
const ModeTable kModes{{Mode{
    "runtime-policy",
    "policy nodes of a policy file: parents, subgraphs and one walk; args: path=FILE set=NAME "
    "unknown-filters all-conditions",
    {"input"},
    {"refs", "target"},
    {"parents", "subgraph", "details"},
    RunRuntimePolicy}}};

}  // namespace
}  // namespace ovpolicy::casetest
