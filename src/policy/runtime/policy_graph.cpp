#include "policy/runtime/policy_graph.h"

#include <cstddef>
#include <string>
#include <utility>

#include "policy/runtime/enforce_expression.h"
#include "policy/runtime/filter_expression.h"
#include "policy/runtime/policy_scope.h"

namespace ovpolicy::policy::runtime {
namespace {

using framework::graph::GraphError;

errors::Error ToError(const GraphError& err) {
  return errors::Error(framework::graph::ErrorText(err));
}

// Appends the parent keys that the references of `refs` give; `owner` is the own local whose
// expression it is, or null.
void VisitForParents(const PolicyNode& policy, const ExpressionRefs& refs,
                     const LocalExpression* owner, ParentKeys& out) {
  for (const ParsedVariable& v : refs.Parsed()) {
    if (!v.Diags().empty()) out.Diags.Extend(v.Diags().Clone());
    if (!v.IsReference()) continue;
    if (v.Kind() == ReferenceKind::Local) {
      const auto& local = static_cast<const addrs::Local&>(v.Target());
      bool self = owner != nullptr && owner->Address.Local.Name == local.Name;
      if (self || FindLocal(policy.GetLocals(), local.Name) == nullptr) {
        out.Keys.push_back(policy.AbsoluteFileLevelLocalAddr(local));
      }
    } else if (v.Kind() == ReferenceKind::Input) {
      const auto& input = static_cast<const addrs::Input&>(v.Target());
      out.Keys.push_back(policy.AbsoluteInputAddr(input));
    }
  }
}

// Connects the own locals that `refs` name, except `self`, to `key`; stops at the first
// refused edge. Every reference diagnostic is gathered, as copies.
LocalEdgeResult ConnectOwnLocals(EvalGraph& graph, const PolicyNode& policy,
                                 const ExpressionRefs& refs, const std::string& key,
                                 std::string_view self) {
  LocalEdgeResult out;
  for (const ParsedVariable& v : refs.Parsed()) {
    if (!v.Diags().empty()) out.Diags.Extend(v.Diags().Clone());
  }
  for (const ParsedVariable& v : refs.Parsed()) {
    if (!v.IsReference() || v.Kind() != ReferenceKind::Local) continue;
    const auto& local = static_cast<const addrs::Local&>(v.Target());
    if (local.Name == self) continue;
    if (FindLocal(policy.GetLocals(), local.Name) == nullptr) continue;
    if (auto err = graph.Connect(policy.AbsoluteLocalAddr(local), key)) {
      out.Err = std::move(*err);
      return out;
    }
  }
  return out;
}

// Connects the own locals that `node`'s expressions read to the node, expression by
// expression; the reference diagnostics of each expression go to `diags` (as copies) before its
// edges. Stops at the first refused edge.
std::optional<GraphError> ConnectPlanned(EvalGraph& graph, const PlannedNode& node,
                                         vyr::Diagnostics& diags) {
  for (const PlannedNode::Reads& reads : node.Edges) {
    for (const ParsedVariable& v : reads.Refs->Parsed()) {
      if (!v.Diags().empty()) diags.Extend(v.Diags().Clone());
    }
    for (const std::string& from : reads.From) {
      if (auto err = graph.Connect(from, node.Key)) return err;
    }
  }
  return std::nullopt;
}

// The subgraph proper, made as `plan` says; diagnostics are gathered into `diags` for the
// caller to hand on.
errors::Result<std::shared_ptr<EvalGraph>> BuildGraph(const PolicyNode& policy,
                                                      const SubgraphPlan& plan, ScopeRef scope,
                                                      vyr::Diagnostics& diags) {
  const SubgraphLayout layout = policy.Layout(plan);
  auto graph = std::make_shared<EvalGraph>();
  const PolicyLocals& locals = policy.GetLocals();
  for (std::size_t i = 0; i < locals.size(); ++i) {
    auto node = std::make_shared<PolicyScopedLocal>(locals[i], static_cast<int>(i), scope);
    if (auto err = graph->AddNode(layout.Locals[i].Key, std::move(node))) return ToError(*err);
  }
  for (const PlannedNode& local : layout.Locals) {
    if (auto err = ConnectPlanned(*graph, local, diags)) return ToError(*err);
  }
  if (layout.Filter) {
    auto node = std::make_shared<const FilterExpression>(plan.FilterFields, scope);
    if (auto err = graph->AddNode(layout.Filter->Key, std::move(node))) return ToError(*err);
    if (auto err = ConnectPlanned(*graph, *layout.Filter, diags)) return ToError(*err);
  }
  const auto& conditions = policy.GetConditions();
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    const PlannedNode& node = layout.Enforce[i];
    auto impl = std::make_shared<const EnforceExpression>(plan.EnforceFields[i], scope);
    if (auto err = graph->AddNode(node.Key, std::move(impl))) return ToError(*err);
    if (layout.Filter) {
      if (auto err = graph->Connect(layout.Filter->Key, node.Key)) return ToError(*err);
    }
    if (auto err = ConnectPlanned(*graph, node, diags)) return ToError(*err);
  }
  std::vector<std::string> finishers = graph->Finishers();
  if (auto err = graph->AddNode(layout.CommitKey, NewPolicyCommitNode(plan.Address, scope))) {
    return ToError(*err);
  }
  for (const auto& f : finishers) {
    if (auto err = graph->Connect(f, layout.CommitKey)) return ToError(*err);
  }
  return graph;
}

}  // namespace

std::string FilterKey(const std::string& policyAddress) { return policyAddress + ".filter"; }

std::string EnforceKey(const std::string& policyAddress, int index) {
  std::string key = policyAddress;
  key += ".enforce[";
  key += std::to_string(index);
  key += ']';
  return key;
}

errors::Result<std::shared_ptr<const EvalGraph>> BuildPolicyGraph(const trace::Context& ctx,
                                                                  const EvalNodeData& data,
                                                                  const PolicyNode& policy) {
  auto fileData = data->GetFileData(ctx, policy.PolicySetDirPath());
  vyr::Diagnostics diags = std::move(fileData.Diags);
  if (!data->KeepsPolicyGraphs()) {
    // Made for this evaluation alone: the walk holds the graph, and its nodes the parts of the
    // plan they need, while the policy's nodes run.
    std::shared_ptr<const SubgraphPlan> plan = policy.MakePlan();
    data->SetPolicyScope(&policy, NewPolicyScopeForFile(*fileData.Data, plan->Names));
    SharedPolicyGraph own = BuildSharedPolicyGraph(policy, *plan);
    if (!own.Diags.empty()) diags.Extend(own.Diags);
    fileData.Data->AppendDiagnostics(diags);
    if (own.Err) return *own.Err;
    return own.Graph;
  }
  data->SetPolicyScope(&policy, NewPolicyScopeForFile(*fileData.Data, policy.Plan().Names));
  const SharedPolicyGraph& shared = policy.SharedGraph();
  // Each evaluation reports its own copies.
  if (!shared.Diags.empty()) diags.Extend(shared.Diags.Clone());
  fileData.Data->AppendDiagnostics(diags);
  if (shared.Err) return *shared.Err;
  return shared.Graph;
}

SharedPolicyGraph BuildSharedPolicyGraph(const PolicyNode& policy, const SubgraphPlan& plan) {
  SharedPolicyGraph out;
  auto built = BuildGraph(policy, plan, ScopeRef::ForPolicy(&policy), out.Diags);
  if (built.ok()) {
    out.Graph = std::move(built.value());
  } else {
    out.Err = built.error();
  }
  return out;
}

LocalEdgeResult ConnectOwnLocalEdges(EvalGraph& graph, const PolicyNode& policy,
                                     const LocalExpression& local) {
  // A local that reads its own name reads the set-level local: no edge to itself.
  return ConnectOwnLocals(graph, policy, local.Refs(), local.Address.String(),
                          local.Address.Local.Name);
}

ParentKeys ResolveParents(const PolicyNode& policy) {
  ParentKeys out;
  for (const auto& local : policy.GetLocals())
    VisitForParents(policy, local->Refs(), local.get(), out);
  const PolicyRefs& refs = policy.Refs();
  if (refs.Filter) VisitForParents(policy, *refs.Filter, nullptr, out);
  for (const EnforceRefs& cond : refs.Conditions) {
    VisitForParents(policy, *cond.Condition, nullptr, out);
    if (cond.InfoMessage) VisitForParents(policy, *cond.InfoMessage, nullptr, out);
    if (cond.ErrorMessage) VisitForParents(policy, *cond.ErrorMessage, nullptr, out);
  }
  if (refs.EnforceLevelExpr) VisitForParents(policy, *refs.EnforceLevelExpr, nullptr, out);
  return out;
}

std::vector<vyr::ExpressionPtr> PolicyExpressions(const PolicyNode& policy) {
  std::vector<vyr::ExpressionPtr> out;
  // Room for exactly the policy's expressions: the lists of a whole type's policies are held at
  // once.
  std::size_t count = policy.GetLocals().size();
  if (policy.GetFilter()) ++count;
  for (const auto& cond : policy.GetConditions()) {
    count += static_cast<std::size_t>(cond.Condition != nullptr) +
             static_cast<std::size_t>(cond.InfoMessage != nullptr) +
             static_cast<std::size_t>(cond.ErrorMessage != nullptr);
  }
  if (policy.GetEnforceLevelExpr()) ++count;
  out.reserve(count);
  for (const auto& local : policy.GetLocals()) out.push_back(local->Expression);
  if (policy.GetFilter()) out.push_back(policy.GetFilter());
  for (const auto& cond : policy.GetConditions()) {
    for (const vyr::ExpressionPtr& e : {cond.Condition, cond.InfoMessage, cond.ErrorMessage}) {
      if (e) out.push_back(e);
    }
  }
  if (policy.GetEnforceLevelExpr()) out.push_back(policy.GetEnforceLevelExpr());
  return out;
}

}  // namespace ovpolicy::policy::runtime
