// The policy nodes of the engine's graph: resource, provider and module policies, which expand
// into a subgraph of their own locals, filter, enforce blocks and commit when an evaluation
// reaches them.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "policy/runtime/addrs/policy.h"
#include "policy/runtime/addrs/referenceable.h"
#include "policy/runtime/detail_store.h"
#include "policy/runtime/enforce_expression.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/expression_refs.h"
#include "policy/runtime/filter_expression.h"
#include "policy/runtime/framework/file.h"
#include "policy/runtime/framework/graph/node.h"
#include "policy/runtime/local_expression.h"
#include "policy/types/operation.h"
#include "trace/context.h"
#include "trace/tracer.h"
#include "value/path.h"
#include "vyr/expression.h"
#include "vyr/range.h"

// Thread-safety: graph nodes are immutable once built, safe to share: the walk runs them from its
// worker threads.
namespace ovpolicy::policy::runtime {

class PolicyScope;
struct PolicyNames;

/// One `enforce` block as parsed.
struct EnforceCondition {
  vyr::ExpressionPtr Condition;
  vyr::ExpressionPtr InfoMessage;   // may be null
  vyr::ExpressionPtr ErrorMessage;  // may be null
  vyr::Range Range;                 // the block's definition range
};

/// A policy's own locals, in source order; names are unique.
using PolicyLocals = std::vector<LocalExpressionPtr>;

/// The local named `name` among `locals`, or null.
const LocalExpression* FindLocal(const PolicyLocals& locals, std::string_view name);

/// The references of one enforce block's expressions, and the attribute its condition names.
struct EnforceRefs {
  ExpressionRefsPtr Condition;
  ExpressionRefsPtr InfoMessage;              // null without one
  ExpressionRefsPtr ErrorMessage;             // null without one
  std::optional<value::ValuePath> Attribute;  // `FindAttribute` of the condition
};

/// The references of every expression of a policy's body, found once when the policy is made.
struct PolicyRefs {
  ExpressionRefsPtr Filter;             // null without a filter
  ExpressionRefsPtr EnforceLevelExpr;   // null without one
  std::vector<EnforceRefs> Conditions;  // one per enforce block
};

/// One node of a policy's subgraph as every expansion makes it: its key and, per expression it
/// evaluates, the keys of the own locals that expression reads (edges into the node).
struct PlannedNode {
  /// The own locals one expression of the node reads.
  struct Reads {
    const ExpressionRefs* Refs = nullptr;  // the expression's, held by the policy
    std::vector<std::string> From;         // keys of own locals, in reference order
  };
  std::string Key;
  std::vector<Reads> Edges;
};

/// What every expansion of a policy's subgraph derives from the policy alone, worked out on the
/// first expansion and kept: the policy's key and the parts of the filter and enforce nodes
/// that do not depend on the evaluation.
struct SubgraphPlan {
  std::string Address;                       // the policy's graph key
  std::shared_ptr<const PolicyNames> Names;  // what every evaluation's scope of it says of it
  std::shared_ptr<const FilterExpression::Fields> FilterFields;  // null without a filter
  std::vector<std::shared_ptr<const EnforceExpression::Fields>> EnforceFields;  // one per block
};

/// The keys and edges of a policy's subgraph. The subgraph is built once and shared, so they
/// are worked out when it is built and not kept beside the graph's own copies.
struct SubgraphLayout {
  std::vector<PlannedNode> Locals;  // one per own local
  std::optional<PlannedNode> Filter;
  std::vector<PlannedNode> Enforce;  // one per enforce block
  std::string CommitKey;
};

/// A policy's subgraph, built once and walked in place by every evaluation: its nodes reach
/// the policy's scope through the evaluation (`ScopeRef::ForPolicy` of the policy node). The
/// reference diagnostics gathered while building it go to each evaluation's file diagnostics.
struct SharedPolicyGraph {
  std::shared_ptr<const EvalGraph> Graph;  // null when `Err` is set
  std::optional<errors::Error> Err;        // a graph error that ended the build
  vyr::Diagnostics Diags;
};

/// What the subgraph builder and the parent resolver need of any kind of policy.
class PolicyNode {
 public:
  virtual ~PolicyNode() = default;
  /// The key of the set-level local `local`: "SETDIR:local.NAME".
  virtual std::string AbsoluteFileLevelLocalAddr(const addrs::Local& local) const = 0;
  /// The key of the input `input`: "SETDIR:input.NAME".
  virtual std::string AbsoluteInputAddr(const addrs::Input& input) const = 0;
  /// The key of this policy's own local `local`: "PATH:POLICY:local.NAME".
  virtual std::string AbsoluteLocalAddr(const addrs::Local& local) const = 0;
  /// The path of the policy's file.
  virtual const std::string& FilePath() const = 0;
  /// The enforce blocks, in source order.
  virtual const std::vector<EnforceCondition>& GetConditions() const = 0;
  /// The `enforcement_level` expression, or null.
  virtual const vyr::ExpressionPtr& GetEnforceLevelExpr() const = 0;
  /// The `filter` expression, or null.
  virtual const vyr::ExpressionPtr& GetFilter() const = 0;
  /// The policy's own locals.
  virtual const PolicyLocals& GetLocals() const = 0;
  /// The policy block's definition range.
  virtual const vyr::Range& GetRange() const = 0;
  /// A new node for enforce block `index` sharing `scope`.
  virtual framework::graph::GraphNodePtr NewEnforceNode(
      int index, const EnforceCondition& condition, std::shared_ptr<PolicyScope> scope) const = 0;
  /// A new filter node sharing `scope`, or null when the policy has no filter.
  virtual framework::graph::GraphNodePtr NewFilterNode(
      std::shared_ptr<PolicyScope> scope) const = 0;
  /// "PATH:POLICY", the policy's graph key.
  virtual std::string PolicyAddress() const = 0;
  /// The directory of the policy's set.
  virtual const std::string& PolicySetDirPath() const = 0;
  /// The kind, first label and name label.
  virtual runtime::PolicyTarget PolicyTarget() const = 0;
  /// The references of the body's expressions.
  virtual const PolicyRefs& Refs() const = 0;
  /// The plan of the policy's subgraph, worked out on the first call (thread-safe).
  virtual const SubgraphPlan& Plan() const = 0;
  /// A plan of the policy's subgraph worked out anew, which the policy does not keep.
  virtual std::shared_ptr<const SubgraphPlan> MakePlan() const = 0;
  /// The keys and edges of the policy's subgraph of `plan`, worked out anew on each call.
  virtual SubgraphLayout Layout(const SubgraphPlan& plan) const = 0;
  /// The policy's shared subgraph, built on the first call (thread-safe).
  virtual const SharedPolicyGraph& SharedGraph() const = 0;
};

/// What every kind of policy block holds besides its address.
struct PolicyBody {
  vyr::ExpressionPtr EnforceLevelExpr;  // may be null
  vyr::Range Range;                     // the policy block's definition range
  PolicyLocals Locals;
  vyr::ExpressionPtr Filter;  // may be null
  std::vector<EnforceCondition> Conditions;
};

/// The part the three kinds of policy share: the body, the subgraph expansion and the spans.
class PolicyNodeBase : public PolicyNode,
                       public framework::graph::ExpandableGraphNode<EvalNodeData>,
                       public framework::graph::SpannableGraphNode {
 public:
  PolicyBody Body;

  std::string AbsoluteFileLevelLocalAddr(const addrs::Local& local) const override;
  std::string AbsoluteInputAddr(const addrs::Input& input) const override;
  const std::string& FilePath() const override { return FileRecord().Path; }
  const std::vector<EnforceCondition>& GetConditions() const override { return Body.Conditions; }
  const vyr::ExpressionPtr& GetEnforceLevelExpr() const override { return Body.EnforceLevelExpr; }
  const vyr::ExpressionPtr& GetFilter() const override { return Body.Filter; }
  const PolicyLocals& GetLocals() const override { return Body.Locals; }
  const vyr::Range& GetRange() const override { return Body.Range; }
  framework::graph::GraphNodePtr NewEnforceNode(int index, const EnforceCondition& condition,
                                                std::shared_ptr<PolicyScope> scope) const override;
  framework::graph::GraphNodePtr NewFilterNode(std::shared_ptr<PolicyScope> scope) const override;
  const std::string& PolicySetDirPath() const override { return FileRecord().PolicySetDirPath; }

  /// The policy's subgraph for one evaluation (`BuildPolicyGraph`) and the same data.
  framework::graph::Expansion<EvalNodeData> Expand(const trace::Context& ctx,
                                                   const EvalNodeData& data) const override;
  /// The inputs and set-level locals the policy's expressions refer to (`ResolveParents`).
  ParentKeys Parents() const;
  /// Address, kind, label and name.
  std::vector<trace::Attribute> SpanAttributes() const override;
  /// The kind text.
  std::string SpanNameSuffix() const override { return std::string(KindText()); }

  /// The file record of the policy's address.
  virtual const framework::File& FileRecord() const = 0;
  /// "resource_policy", "provider_policy" or "module_policy".
  virtual std::string_view KindText() const = 0;
  /// "policy.resource.type", "policy.provider.type" or "policy.module.source".
  virtual std::string_view LabelAttribute() const = 0;
  /// The detail of "Policy evaluation deferred" (empty for resource policies).
  virtual std::string_view DeferredAttrsDetail() const = 0;

  const PolicyRefs& Refs() const override { return refs_; }
  const SubgraphPlan& Plan() const override;
  std::shared_ptr<const SubgraphPlan> MakePlan() const override;
  SubgraphLayout Layout(const SubgraphPlan& plan) const override;
  const SharedPolicyGraph& SharedGraph() const override;

 protected:
  explicit PolicyNodeBase(PolicyBody body);

 private:
  PolicyRefs refs_;
  mutable std::once_flag planOnce_;
  mutable std::shared_ptr<const SubgraphPlan> plan_;  // set once, under planOnce_
  mutable std::once_flag graphOnce_;
  mutable std::unique_ptr<const SharedPolicyGraph> graph_;  // set once, under graphOnce_
};

/// A `resource_policy` block.
class ResourcePolicy final : public PolicyNodeBase {
 public:
  addrs::AbsoluteResourcePolicy Address;
  /// The operations the policy applies to.
  std::vector<types::Operation> Operations;

  /// A policy of `address` with `body`.
  ResourcePolicy(addrs::AbsoluteResourcePolicy address, PolicyBody body,
                 std::vector<types::Operation> operations = {})
      : PolicyNodeBase(std::move(body)),
        Address(std::move(address)),
        Operations(std::move(operations)) {}

  std::string_view Kind() const override { return "ResourcePolicy"; }
  std::string AbsoluteLocalAddr(const addrs::Local& local) const override;
  std::string PolicyAddress() const override { return Address.String(); }
  runtime::PolicyTarget PolicyTarget() const override;
  const framework::File& FileRecord() const override { return *Address.File; }
  std::string_view KindText() const override { return "resource_policy"; }
  std::string_view LabelAttribute() const override { return "policy.resource.type"; }
  std::string_view DeferredAttrsDetail() const override { return ""; }
};

/// A `provider_policy` block.
class ProviderPolicy final : public PolicyNodeBase {
 public:
  addrs::AbsoluteProviderPolicy Address;

  /// A policy of `address` with `body`.
  ProviderPolicy(addrs::AbsoluteProviderPolicy address, PolicyBody body)
      : PolicyNodeBase(std::move(body)), Address(std::move(address)) {}

  std::string_view Kind() const override { return "ProviderPolicy"; }
  std::string AbsoluteLocalAddr(const addrs::Local& local) const override;
  std::string PolicyAddress() const override { return Address.String(); }
  runtime::PolicyTarget PolicyTarget() const override;
  const framework::File& FileRecord() const override { return *Address.File; }
  std::string_view KindText() const override { return "provider_policy"; }
  std::string_view LabelAttribute() const override { return "policy.provider.type"; }
  std::string_view DeferredAttrsDetail() const override;
};

/// A `module_policy` block.
class ModulePolicy final : public PolicyNodeBase {
 public:
  addrs::AbsoluteModulePolicy Address;

  /// A policy of `address` with `body`.
  ModulePolicy(addrs::AbsoluteModulePolicy address, PolicyBody body)
      : PolicyNodeBase(std::move(body)), Address(std::move(address)) {}

  std::string_view Kind() const override { return "ModulePolicy"; }
  std::string AbsoluteLocalAddr(const addrs::Local& local) const override;
  std::string PolicyAddress() const override { return Address.String(); }
  runtime::PolicyTarget PolicyTarget() const override;
  const framework::File& FileRecord() const override { return *Address.File; }
  std::string_view KindText() const override { return "module_policy"; }
  std::string_view LabelAttribute() const override { return "policy.module.source"; }
  std::string_view DeferredAttrsDetail() const override;
};

}  // namespace ovpolicy::policy::runtime
