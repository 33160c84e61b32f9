#include "policy/runtime/policy_node.h"

#include "policy/runtime/enforce_expression.h"
#include "policy/runtime/filter_expression.h"
#include "policy/runtime/policy_graph.h"

namespace ovpolicy::policy::runtime {

namespace graph = framework::graph;

const LocalExpression* FindLocal(const PolicyLocals& locals, std::string_view name) {
  for (const auto& local : locals) {
    if (local->Address.Local.Name == name) return local.get();
  }
  return nullptr;
}

std::string PolicyNodeBase::AbsoluteFileLevelLocalAddr(const addrs::Local& local) const {
  return local.Absolute(FileRecord(), nullptr).String();
}

std::string PolicyNodeBase::AbsoluteInputAddr(const addrs::Input& input) const {
  return input.Absolute(FileRecord()).String();
}

graph::GraphNodePtr PolicyNodeBase::NewEnforceNode(int index, const EnforceCondition& condition,
                                                   std::shared_ptr<PolicyScope> scope) const {
  return NewEnforceExpression(EnforceExpression::Fields{
      .addr = PolicyAddress(),
      .file = FileRecord(),
      .Index = index,
      .EnforceLevelExpr = Body.EnforceLevelExpr,
      .Condition = condition.Condition,
      .InfoMessage = condition.InfoMessage,
      .ErrorMessage = condition.ErrorMessage,
      .PolicyDefRange = Body.Range,
      .EnforceRange = condition.Range,
      .deferredAttrsDetail = std::string(DeferredAttrsDetail()),
      .scope = std::move(scope),
  });
}

graph::GraphNodePtr PolicyNodeBase::NewFilterNode(std::shared_ptr<PolicyScope> scope) const {
  if (!Body.Filter) return nullptr;
  return NewFilterExpression(PolicyAddress(), FileRecord(), Body.Filter, std::move(scope));
}

graph::Expansion<EvalNodeData> PolicyNodeBase::Expand(const trace::Context& ctx,
                                                      const EvalNodeData& data) const {
  graph::Expansion<EvalNodeData> out;
  out.Data = data;
  auto built = buildPolicyGraph(ctx, data, *this);
  if (built.ok()) {
    out.Subgraph = built.value();
  } else {
    out.Err = built.error();
  }
  return out;
}

ParentKeys PolicyNodeBase::Parents() const { return resolveParents(*this); }

std::vector<trace::Attribute> PolicyNodeBase::SpanAttributes() const {
  runtime::PolicyTarget target = PolicyTarget();
  return {{"policy.node.address", PolicyAddress()},
          {"policy.kind", std::string(KindText())},
          {std::string(LabelAttribute()), target.Label},
          {"policy.name", target.Name}};
}

std::string ResourcePolicy::AbsoluteLocalAddr(const addrs::Local& local) const {
  return local.Absolute(Address.File, &Address.ResourcePolicy).String();
}

runtime::PolicyTarget ResourcePolicy::PolicyTarget() const {
  return {types::PolicyType::ResourcePolicy, Address.ResourcePolicy.Type,
          Address.ResourcePolicy.Name};
}

std::string ProviderPolicy::AbsoluteLocalAddr(const addrs::Local& local) const {
  return local.AbsoluteForProvider(Address.File, Address.ProviderPolicy).String();
}

runtime::PolicyTarget ProviderPolicy::PolicyTarget() const {
  return {types::PolicyType::ProviderPolicy, Address.ProviderPolicy.Type,
          Address.ProviderPolicy.Name};
}

std::string_view ProviderPolicy::DeferredAttrsDetail() const {
  return "Provider attributes are not yet known at this stage. This policy will be re-evaluated "
         "once attribute values are resolved in a later stage.";
}

std::string ModulePolicy::AbsoluteLocalAddr(const addrs::Local& local) const {
  return local.AbsoluteForModule(Address.File, Address.ModulePolicy).String();
}

runtime::PolicyTarget ModulePolicy::PolicyTarget() const {
  return {types::PolicyType::ModulePolicy, Address.ModulePolicy.Source, Address.ModulePolicy.Name};
}

std::string_view ModulePolicy::DeferredAttrsDetail() const {
  return "Module attributes are not yet known at this stage. This policy will be re-evaluated "
         "once attribute values are resolved in a later stage.";
}

}  // namespace ovpolicy::policy::runtime
