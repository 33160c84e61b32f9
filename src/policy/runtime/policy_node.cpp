/*
 * Turns a policy block into a subgraph of own locals, filter, enforce blocks and commit. The
 * constructor collects the references of the filter, level and enforce expressions; MakePlan joins
 * them with the address into node fields, and Layout derives keys and edges. Expand goes through
 * BuildPolicyGraph, which uses either the kept Plan and SharedGraph or a plan made for one
 * evaluation. Each kept value is created on first use under its own once_flag. The derived classes
 * supply addresses, targets and texts through virtual calls.
 */
#include "policy/runtime/policy_node.h"

#include <utility>

#include "policy/runtime/enforce_expression.h"
#include "policy/runtime/filter_expression.h"
#include "policy/runtime/find_attribute.h"
#include "policy/runtime/policy_graph.h"
#include "policy/runtime/policy_scope.h"

namespace ovpolicy::policy::runtime {

namespace graph = framework::graph;

// Reads Body because the parameter has already been moved from. The derived class's Address is not
// constructed yet, so work that needs FileRecord or PolicyAddress has to wait for MakePlan.
// refs_.Conditions gets one entry per block in block order, since MakePlan and Layout index both
// vectors with the same i.
PolicyNodeBase::PolicyNodeBase(PolicyBody body) : Body(std::move(body)) {
  refs_.Filter = RefsOf(Body.Filter);
  refs_.EnforceLevelExpr = RefsOf(Body.EnforceLevelExpr);
  refs_.Conditions.reserve(Body.Conditions.size());
  for (const EnforceCondition& cond : Body.Conditions) {
    EnforceRefs r{RefsOf(cond.Condition), RefsOf(cond.InfoMessage), RefsOf(cond.ErrorMessage),
                  std::nullopt};
    if (r.Condition) r.Attribute = FindAttribute(r.Condition->Variables());
    refs_.Conditions.push_back(std::move(r));
  }
}

// A linear scan; the returned pointer is borrowed and lasts only as long as the local it points
// to.
const LocalExpression* FindLocal(const PolicyLocals& locals, std::string_view name) {
  for (const auto& local : locals) {
    if (local->Address.Local.Name == name) return local.get();
  }
  return nullptr;
}

// The empty second argument leaves out the policy part that AbsoluteLocalAddr passes, which makes
// this a set-level key.
std::string PolicyNodeBase::AbsoluteFileLevelLocalAddr(const addrs::Local& local) const {
  return local.AbsoluteString(FileRecord(), {});
}

std::string PolicyNodeBase::AbsoluteInputAddr(const addrs::Input& input) const {
  return input.Absolute(FileRecord()).String();
}

namespace {

// The keys of the own locals that `refs` name, except `self`, in reference order.
std::vector<std::string> OwnLocalsRead(const PolicyNode& policy, const ExpressionRefs& refs,
                                       std::string_view self) {
  std::vector<std::string> out;
  for (const ParsedVariable& v : refs.Parsed()) {
    if (!v.IsReference() || v.Kind() != ReferenceKind::Local) continue;
    // The kind check above is what makes this cast valid.
    const auto& local = static_cast<const addrs::Local&>(v.Target());
    if (local.Name == self) continue;
    // A name without an own local means the set-level local. ResolveParents reports that one as a
    // parent key, so it gets no edge inside the subgraph.
    if (FindLocal(policy.GetLocals(), local.Name) == nullptr) continue;
    // Repeats are kept: reading local.a, local.b and local.a when only a is an own local gives a's
    // key twice.
    out.push_back(policy.AbsoluteLocalAddr(local));
  }
  return out;
}

PlannedNode::Reads ReadsOf(const PolicyNode& policy, const ExpressionRefs& refs,
                           std::string_view self = {}) {
  // Stores a pointer to refs, not a copy, so the references must outlive the layout.
  return PlannedNode::Reads{&refs, OwnLocalsRead(policy, refs, self)};
}

}  // namespace

const SubgraphPlan& PolicyNodeBase::Plan() const {
  // Concurrent first callers wait here until plan_ is set, so the dereference below never meets
  // null. If MakePlan throws, the flag stays unset and the next call tries again.
  std::call_once(planOnce_, [this] { plan_ = MakePlan(); });
  return *plan_;
}

std::shared_ptr<const SubgraphPlan> PolicyNodeBase::MakePlan() const {
  auto plan = std::make_shared<SubgraphPlan>();
  plan->Address = PolicyAddress();
  if (Body.Filter) {
    plan->FilterFields = NewFilterFields(plan->Address, FileRecord(), Body.Filter, refs_.Filter);
  }
  for (std::size_t i = 0; i < Body.Conditions.size(); ++i) {
    const EnforceCondition& cond = Body.Conditions[i];
    const EnforceRefs& refs = refs_.Conditions[i];
    // The level expression and its references belong to the whole policy, so each block's fields
    // receive the same ones, while the condition and messages come from block i.
    plan->EnforceFields.push_back(EnforceExpression::CompleteFields(EnforceExpression::Fields{
        .Addr = plan->Address,
        .File = FileRecord(),
        .Index = static_cast<int>(i),
        .EnforceLevelExpr = Body.EnforceLevelExpr,
        .Condition = cond.Condition,
        .InfoMessage = cond.InfoMessage,
        .ErrorMessage = cond.ErrorMessage,
        .PolicyDefRange = Body.Range,
        .EnforceRange = cond.Range,
        .DeferredAttrsDetail = std::string(DeferredAttrsDetail()),
        .EnforceLevelRefs = refs_.EnforceLevelExpr,
        .ConditionRefs = refs.Condition,
        .InfoMessageRefs = refs.InfoMessage,
        .ErrorMessageRefs = refs.ErrorMessage,
        .Attribute = refs.Attribute,
    }));
  }
  plan->Names = NewPolicyNames(plan->Address, FilePath(), PolicyTarget());
  return plan;
}

SubgraphLayout PolicyNodeBase::Layout(const SubgraphPlan& plan) const {
  const std::string& address = plan.Address;
  SubgraphLayout layout;
  // BuildGraph matches Locals[i] and Enforce[i] to the policy's locals and blocks by position, so
  // both lists must keep the body's order.
  layout.Locals.reserve(Body.Locals.size());
  for (const auto& local : Body.Locals) {
    // A local that reads its own name reads the set-level local: no edge to itself.
    PlannedNode node{local->Address.String(), {}};
    node.Edges.push_back(ReadsOf(*this, local->Refs(), local->Address.Local.Name));
    layout.Locals.push_back(std::move(node));
  }
  if (Body.Filter) {
    PlannedNode node{FilterKey(address), {}};
    node.Edges.push_back(ReadsOf(*this, *refs_.Filter));
    layout.Filter = std::move(node);
  }
  layout.Enforce.reserve(Body.Conditions.size());
  for (std::size_t i = 0; i < Body.Conditions.size(); ++i) {
    const EnforceRefs& refs = refs_.Conditions[i];
    PlannedNode node{EnforceKey(address, static_cast<int>(i)), {}};
    // Each enforce node evaluates the level as well, so the level's reads become edges into each
    // of them. With two blocks and a level reading own local x, both ".enforce[0]" and
    // ".enforce[1]" get an edge from x. Absent expressions are null and add no entry.
    for (const ExpressionRefs* r : {refs.Condition.get(), refs.InfoMessage.get(),
                                    refs.ErrorMessage.get(), refs_.EnforceLevelExpr.get()}) {
      if (r != nullptr) node.Edges.push_back(ReadsOf(*this, *r));
    }
    layout.Enforce.push_back(std::move(node));
  }
  // Only the key is planned: BuildGraph takes the commit node's edges from the graph's finishers,
  // gathered before that node is added.
  layout.CommitKey = address + ".commit";
  return layout;
}

const SharedPolicyGraph& PolicyNodeBase::SharedGraph() const {
  // Plan() runs inside this call, so MakePlan must never call SharedGraph, or the first use would
  // wait on itself. A failed build is kept too: later calls return the same Err without building
  // again.
  std::call_once(graphOnce_, [this] {
    graph_ = std::make_unique<const SharedPolicyGraph>(BuildSharedPolicyGraph(*this, Plan()));
  });
  return *graph_;
}

graph::GraphNodePtr PolicyNodeBase::NewEnforceNode(int index, const EnforceCondition& condition,
                                                   std::shared_ptr<PolicyScope> scope) const {
  const SubgraphPlan& plan = Plan();
  const auto at = static_cast<std::size_t>(index);
  // Compares addresses, not contents: the planned fields are reused only for the very element
  // stored at index. A copy of block 0 passed with index 0 takes the path below. The range tests
  // come first so that a negative or too large index never reaches the element access.
  if (index >= 0 && at < Body.Conditions.size() && &condition == &Body.Conditions[at]) {
    return std::make_shared<EnforceExpression>(plan.EnforceFields[at], std::move(scope));
  }
  // The kept references belong to the body's own blocks, so this condition's are left null; only
  // the level's can be reused.
  return NewEnforceExpression(
      EnforceExpression::Fields{
          .Addr = plan.Address,
          .File = FileRecord(),
          .Index = index,
          .EnforceLevelExpr = Body.EnforceLevelExpr,
          .Condition = condition.Condition,
          .InfoMessage = condition.InfoMessage,
          .ErrorMessage = condition.ErrorMessage,
          .PolicyDefRange = Body.Range,
          .EnforceRange = condition.Range,
          .DeferredAttrsDetail = std::string(DeferredAttrsDetail()),
          .EnforceLevelRefs = refs_.EnforceLevelExpr,
          .ConditionRefs = nullptr,
          .InfoMessageRefs = nullptr,
          .ErrorMessageRefs = nullptr,
          .Attribute = std::nullopt,
      },
      std::move(scope));
}

graph::GraphNodePtr PolicyNodeBase::NewFilterNode(std::shared_ptr<PolicyScope> scope) const {
  // Returning here also avoids making the plan when there is no filter.
  if (!Body.Filter) return nullptr;
  return std::make_shared<FilterExpression>(Plan().FilterFields, std::move(scope));
}

graph::Expansion<EvalNodeData> PolicyNodeBase::Expand(const trace::Context& ctx,
                                                      const EvalNodeData& data) const {
  graph::Expansion<EvalNodeData> out;
  // Set before the build, so the data is handed on even when Err is returned in place of a graph.
  out.Data = data;
  auto built = BuildPolicyGraph(ctx, data, *this);
  if (built.ok()) {
    out.Shared = built.value();
  } else {
    out.Err = built.error();
  }
  return out;
}

ParentKeys PolicyNodeBase::Parents() const { return ResolveParents(*this); }

std::vector<trace::Attribute> PolicyNodeBase::SpanAttributes() const {
  // The member function PolicyTarget hides the type of the same name, hence the runtime::
  // qualifier.
  runtime::PolicyTarget target = PolicyTarget();
  return {{"policy.node.address", PolicyAddress()},
          {"policy.kind", std::string(KindText())},
          {std::string(LabelAttribute()), target.Label},
          {"policy.name", target.Name}};
}

// Edges use this key while Layout names the nodes by the local's Address.String(), so the two
// texts must agree for Connect to find the node. The policy part keeps equal local names in two
// policies of one file apart.
std::string ResourcePolicy::AbsoluteLocalAddr(const addrs::Local& local) const {
  return local.AbsoluteString(*Address.File, Address.ResourcePolicy.String());
}

runtime::PolicyTarget ResourcePolicy::PolicyTarget() const {
  return {types::PolicyType::ResourcePolicy, Address.ResourcePolicy.Type,
          Address.ResourcePolicy.Name};
}

std::string ProviderPolicy::AbsoluteLocalAddr(const addrs::Local& local) const {
  return local.AbsoluteString(*Address.File, Address.ProviderPolicy.String());
}

runtime::PolicyTarget ProviderPolicy::PolicyTarget() const {
  return {types::PolicyType::ProviderPolicy, Address.ProviderPolicy.Type,
          Address.ProviderPolicy.Name};
}

// MakePlan copies this text into the fields of each enforce block.
std::string_view ProviderPolicy::DeferredAttrsDetail() const {
  return "Provider attributes are not yet known at this stage. This policy will be re-evaluated "
         "once attribute values are resolved in a later stage.";
}

std::string ModulePolicy::AbsoluteLocalAddr(const addrs::Local& local) const {
  return local.AbsoluteString(*Address.File, Address.ModulePolicy.String());
}

runtime::PolicyTarget ModulePolicy::PolicyTarget() const {
  // The source takes the label slot that the other kinds fill with a type, in line with
  // LabelAttribute.
  return {types::PolicyType::ModulePolicy, Address.ModulePolicy.Source, Address.ModulePolicy.Name};
}

std::string_view ModulePolicy::DeferredAttrsDetail() const {
  return "Module attributes are not yet known at this stage. This policy will be re-evaluated "
         "once attribute values are resolved in a later stage.";
}

}  // namespace ovpolicy::policy::runtime
