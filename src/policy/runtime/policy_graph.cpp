#include "policy/runtime/policy_graph.h"

#include <utility>

#include "policy/diagnostics/format.h"
#include "policy/runtime/policy_scope.h"

namespace ovpolicy::policy::runtime {
namespace {

using framework::graph::GraphError;

errors::Error ToError(const GraphError& err) {
  return errors::Error(framework::graph::ErrorText(err));
}

// Appends the parent keys that the references of `expr` give; `owner` is the own local whose
// expression it is, or null.
void VisitForParents(const PolicyNode& policy, const vyr::Expression& expr,
                     const LocalExpression* owner, ParentKeys& out) {
  auto refs = addrs::ReferencesForExpression(expr, addrs::LocalsAndInputs);
  out.Diags.Extend(refs.Diags);
  for (const auto& ref : refs.References) {
    if (const auto* local = ref.As<addrs::Local>()) {
      bool self = owner != nullptr && owner->Address.Local.Name == local->Name;
      if (self || FindLocal(policy.GetLocals(), local->Name) == nullptr) {
        out.Keys.push_back(policy.AbsoluteFileLevelLocalAddr(*local));
      }
    } else if (const auto* input = ref.As<addrs::Input>()) {
      out.Keys.push_back(policy.AbsoluteInputAddr(*input));
    }
  }
}

// Connects the own locals that `expr` names, except `self`, to `key`; stops at the first
// refused edge.
LocalEdgeResult ConnectOwnLocals(EvalGraph& graph, const PolicyNode& policy,
                                 const vyr::Expression& expr, const std::string& key,
                                 const addrs::ReferenceFilter& filter, std::string_view self) {
  LocalEdgeResult out;
  auto refs = addrs::ReferencesForExpression(expr, filter);
  out.Diags = std::move(refs.Diags);
  for (const auto& ref : refs.References) {
    const auto* local = ref.As<addrs::Local>();
    if (local == nullptr || local->Name == self) continue;
    if (FindLocal(policy.GetLocals(), local->Name) == nullptr) continue;
    if (auto err = graph.Connect(policy.AbsoluteLocalAddr(*local), key)) {
      out.Err = std::move(*err);
      return out;
    }
  }
  return out;
}

// The subgraph proper; diagnostics are gathered into `diags` for the caller to hand on.
errors::Result<std::shared_ptr<EvalGraph>> BuildGraph(const PolicyNode& policy,
                                                      std::shared_ptr<PolicyScope> scope,
                                                      vyr::Diagnostics& diags) {
  auto graph = std::make_shared<EvalGraph>();
  const std::string addr = policy.PolicyAddress();
  const PolicyLocals& locals = policy.GetLocals();
  for (std::size_t i = 0; i < locals.size(); ++i) {
    const auto& local = locals[i];
    auto node = std::make_shared<PolicyScopedLocal>(local, static_cast<int>(i), scope);
    if (auto err = graph->AddNode(local->Address.String(), std::move(node))) return ToError(*err);
  }
  for (const auto& local : policy.GetLocals()) {
    auto res = connectOwnLocalEdges(*graph, policy, *local);
    diags.Extend(res.Diags);
    if (res.Err) return ToError(*res.Err);
  }
  std::optional<std::string> filter;
  if (auto node = policy.NewFilterNode(scope)) {
    filter = filterKey(addr);
    if (auto err = graph->AddNode(*filter, std::move(node))) return ToError(*err);
    auto res = connectLocalEdges(*graph, policy, *policy.GetFilter(), *filter, addrs::OnlyLocals);
    diags.Extend(res.Diags);
    if (res.Err) return *res.Err;
  }
  const auto& conditions = policy.GetConditions();
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    const EnforceCondition& cond = conditions[i];
    const std::string key = enforceKey(addr, static_cast<int>(i));
    if (auto err = graph->AddNode(key, policy.NewEnforceNode(static_cast<int>(i), cond, scope))) {
      return ToError(*err);
    }
    if (filter) {
      if (auto err = graph->Connect(*filter, key)) return ToError(*err);
    }
    for (const vyr::ExpressionPtr& expr :
         {cond.Condition, cond.InfoMessage, cond.ErrorMessage, policy.GetEnforceLevelExpr()}) {
      if (!expr) continue;
      auto res = connectLocalEdges(*graph, policy, *expr, key, addrs::OnlyLocals);
      diags.Extend(res.Diags);
      if (res.Err) return *res.Err;
    }
  }
  std::vector<std::string> finishers = graph->Finishers();
  const std::string commit = addr + ".commit";
  if (auto err = graph->AddNode(commit, newPolicyCommitNode(addr, scope))) return ToError(*err);
  for (const auto& f : finishers) {
    if (auto err = graph->Connect(f, commit)) return ToError(*err);
  }
  return graph;
}

}  // namespace

std::string filterKey(const std::string& policyAddress) { return policyAddress + ".filter"; }

std::string enforceKey(const std::string& policyAddress, int index) {
  return diagnostics::Sprintf("%s.enforce[%d]", policyAddress, index);
}

errors::Result<std::shared_ptr<EvalGraph>> buildPolicyGraph(const trace::Context& ctx,
                                                            const EvalNodeData& data,
                                                            const PolicyNode& policy) {
  auto fileData = data->getFileData(ctx, policy.PolicySetDirPath());
  vyr::Diagnostics diags = std::move(fileData.Diags);
  auto scope = newPolicyScopeForFile(*fileData.Data, policy.PolicyAddress(), policy.FilePath(),
                                     policy.PolicyTarget());
  auto built = BuildGraph(policy, std::move(scope), diags);
  fileData.Data->AppendDiagnostics(diags);
  return built;
}

ConnectResult connectLocalEdges(EvalGraph& graph, const PolicyNode& policy,
                                const vyr::Expression& expr, const std::string& key,
                                const addrs::ReferenceFilter& filter) {
  LocalEdgeResult res = ConnectOwnLocals(graph, policy, expr, key, filter, {});
  ConnectResult out{std::move(res.Diags), std::nullopt};
  if (res.Err) out.Err = ToError(*res.Err);
  return out;
}

LocalEdgeResult connectOwnLocalEdges(EvalGraph& graph, const PolicyNode& policy,
                                     const LocalExpression& local) {
  // A local that reads its own name reads the set-level local: no edge to itself.
  return ConnectOwnLocals(graph, policy, *local.Expression, local.Address.String(),
                          addrs::OnlyLocals, local.Address.Local.Name);
}

ParentKeys resolveParents(const PolicyNode& policy) {
  ParentKeys out;
  for (const auto& local : policy.GetLocals()) {
    VisitForParents(policy, *local->Expression, local.get(), out);
  }
  if (policy.GetFilter()) VisitForParents(policy, *policy.GetFilter(), nullptr, out);
  for (const auto& cond : policy.GetConditions()) {
    VisitForParents(policy, *cond.Condition, nullptr, out);
    if (cond.InfoMessage) VisitForParents(policy, *cond.InfoMessage, nullptr, out);
    if (cond.ErrorMessage) VisitForParents(policy, *cond.ErrorMessage, nullptr, out);
  }
  if (policy.GetEnforceLevelExpr()) {
    VisitForParents(policy, *policy.GetEnforceLevelExpr(), nullptr, out);
  }
  return out;
}

std::vector<vyr::ExpressionPtr> PolicyExpressions(const PolicyNode& policy) {
  std::vector<vyr::ExpressionPtr> out;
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
