// The state of one policy while its subgraph runs, and the node that commits it.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "policy/diagnostics/snippet/snippet.h"
#include "policy/runtime/context.h"
#include "policy/runtime/detail_store.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/framework/graph/node.h"
#include "policy/runtime/scope_ref.h"
#include "policy/types/enforcement_level.h"
#include "policy/types/evaluate_result.h"
#include "sync/light_mutex.h"
#include "trace/tracer.h"
#include "vyr/diagnostic.h"
#include "vyr/range.h"

// Thread-safety: a PolicyScope is safe from any thread of its subgraph: one mutex guards what its
// nodes record (the filter result, written under it, is also read atomically without it).
namespace ovpolicy::policy::runtime {

/// Which node of a policy's subgraph reports diagnostics to its scope. The committed
/// diagnostics are ordered by node: locals by their source index, the filter, then the
/// enforce blocks by index; one node's diagnostics keep their order.
struct ScopeNode {
  enum class Kind { Local = 0, Filter = 1, Enforce = 2 };
  Kind NodeKind = Kind::Filter;
  int Index = 0;

  /// The local at source position `i`.
  static ScopeNode Local(int i) { return {Kind::Local, i}; }
  /// The filter.
  static ScopeNode Filter() { return {Kind::Filter, 0}; }
  /// The enforce block `i`.
  static ScopeNode Enforce(int i) { return {Kind::Enforce, i}; }
  /// Ordering by kind, then index.
  auto operator<=>(const ScopeNode&) const = default;
};

/// What every evaluation's scope of one policy says of the policy: made once per policy and
/// shared by its scopes. Immutable once made, so shared between threads freely.
struct PolicyNames {
  /// The policy's absolute address, the key of its detail.
  std::string Addr;
  /// The path of the policy's file.
  std::string FilePath;
  PolicyTarget Target;
  /// The address of its detail (`PolicyShortName`).
  std::string ShortName;
};

/// The names of the policy at `addr` in `filePath` judging `target`.
std::shared_ptr<const PolicyNames> NewPolicyNames(std::string addr, std::string filePath,
                                                  PolicyTarget target);

/// One policy's state, shared by the nodes of its subgraph. Every operation but reading the
/// filter result takes the scope's mutex.
class PolicyScope {
 public:
  /// A scope over `ctx` (the policy's own context) for the policy at absolute address `addr`.
  PolicyScope(std::shared_ptr<Context> ctx, std::string addr, std::string filePath,
              PolicyTarget target);
  /// A scope with context `ctx` of the policy that `names` names.
  PolicyScope(std::shared_ptr<Context> ctx, std::shared_ptr<const PolicyNames> names);
  PolicyScope(const PolicyScope&) = delete;
  PolicyScope& operator=(const PolicyScope&) = delete;

  /// The policy's context.
  Context& GetContext() const { return *ctx_; }
  /// `EvaluateExpression` of the policy's context.
  ExpressionResult EvaluateExpression(const vyr::ExpressionPtr& expr,
                                      const value::ValueType& want) const {
    return ctx_->EvaluateExpression(expr, want);
  }
  /// The same for an expression whose references were found already.
  ExpressionResult EvaluateExpression(const ExpressionRefs& refs,
                                      const value::ValueType& want) const {
    return ctx_->EvaluateExpression(refs, want);
  }
  /// `SetReference` of the policy's context.
  void SetReference(const addrs::Referenceable& ref, value::TypedValue v) {
    ctx_->SetReference(ref, std::move(v));
  }
  /// `GetReference` of the policy's context.
  std::pair<value::TypedValue, bool> GetReference(const addrs::Referenceable& ref) const {
    return ctx_->GetReference(ref);
  }

  /// The policy's absolute address.
  const std::string& Addr() const { return names_->Addr; }
  /// The path of the policy's file.
  const std::string& FilePath() const { return names_->FilePath; }
  /// What the policy judges.
  const PolicyTarget& Target() const { return names_->Target; }

  /// Raises the result to `r` when `r` is worse.
  void SetResult(types::EvaluateResult r);
  /// Raises the filter result to `r` when `r` is worse.
  void SetFilterResult(types::EvaluateResult r);
  /// The filter result (allow until a filter reports).
  types::EvaluateResult FilterResult() const;
  /// The result so far.
  types::EvaluateResult Result() const;

  /// Appends `diag` as reported by `node`; null changes nothing.
  void AppendDiagnostic(vyr::DiagnosticPtr diag, ScopeNode node);
  /// Appends `diags` as reported by `node`; an empty list changes nothing.
  void AppendDiagnostics(const vyr::Diagnostics& diags, ScopeNode node);
  /// Appends the outcome of enforce block `index`; the result is not touched.
  void AppendBlockResult(int index, types::EvaluateResult result, bool conditionPassed,
                         std::string message, vyr::Diagnostics diags,
                         std::optional<vyr::Range> range,
                         std::shared_ptr<const diagnostics::snippet::DiagnosticSnippet> snippet);
  /// `SetResult(raise)` and `AppendBlockResult` of the rest, under one lock: an enforce
  /// block's last report.
  void RaiseAndAppendBlockResult(
      types::EvaluateResult raise, int index, types::EvaluateResult result, bool conditionPassed,
      std::string message, vyr::Diagnostics diags, std::optional<vyr::Range> range,
      std::shared_ptr<const diagnostics::snippet::DiagnosticSnippet> snippet);
  /// Sets the definition range, policy-set name and enforcement level, and raises the result.
  void SetMetadata(std::optional<vyr::Range> defRange, std::string policySetName,
                   std::optional<types::EnforcementLevel> level, types::EvaluateResult result);

  /// Records the policy's detail in `store`: built under the mutex, recorded after it is
  /// released. Block results come by index, diagnostics by node. The commit is a policy's last
  /// node: the block results and diagnostics are handed over, and a later commit records only
  /// what came after this one.
  void Commit(PolicyDetailStore& store);

 private:
  struct NodeDiagnostic {
    ScopeNode Node;
    vyr::DiagnosticPtr Diag;
  };
  // A detail of what the nodes recorded, moved out, with the policy's names.
  PolicyEvaluationDetail TakeDetailLocked() OV_REQUIRES(mu_);

  std::shared_ptr<Context> ctx_;
  std::shared_ptr<const PolicyNames> names_;
  // Written under `mu_`, read without it: the enforce blocks read it once the filter is done.
  std::atomic<types::EvaluateResult> filter_{types::EvaluateResult::Allow};
  mutable sync::LightMutex mu_;  // guards the fields below
  types::EvaluateResult result_ OV_GUARDED_BY(mu_) = types::EvaluateResult::Allow;
  std::vector<NodeDiagnostic> diagnostics_ OV_GUARDED_BY(mu_);
  std::vector<EnforceBlockResult> blockResults_ OV_GUARDED_BY(mu_);
  std::optional<vyr::Range> defRange_ OV_GUARDED_BY(mu_);
  std::string policySetName_ OV_GUARDED_BY(mu_);
  std::optional<types::EnforcementLevel> policySetEnforcement_ OV_GUARDED_BY(mu_);
};

/// A new scope for the policy at `addr` of the set of `file`, over a child of its context.
std::shared_ptr<PolicyScope> NewPolicyScopeForFile(const FileEvaluationData& file, std::string addr,
                                                   std::string filePath, PolicyTarget target);
/// The same for the policy that `names` names.
std::shared_ptr<PolicyScope> NewPolicyScopeForFile(const FileEvaluationData& file,
                                                   std::shared_ptr<const PolicyNames> names);

/// The last node of a policy's subgraph: it commits the scope into the evaluation's store.
class PolicyCommitNode final : public framework::graph::ExecutableGraphNode<EvalNodeData>,
                               public framework::graph::SpannableGraphNode {
 public:
  /// The commit node of the policy at `addr` with `scope`.
  PolicyCommitNode(std::string addr, ScopeRef scope)
      : addr_(std::move(addr)), scope_(std::move(scope)) {}

  /// "ADDR.commit".
  std::string Key() const;
  std::string_view Kind() const override { return "policy_commit"; }
  std::optional<errors::Error> Execute(const trace::Context& ctx,
                                       const EvalNodeData& data) const override;
  std::vector<trace::Attribute> SpanAttributes() const override;
  std::string SpanNameSuffix() const override { return ""; }

 private:
  std::string addr_;
  ScopeRef scope_;
};

/// A new commit node.
std::shared_ptr<PolicyCommitNode> NewPolicyCommitNode(std::string addr, ScopeRef scope);

}  // namespace ovpolicy::policy::runtime
