/*
 * Collects what the nodes of one policy produce during an evaluation and turns it into a single
 * detail record. Nodes may finish in any order, so results are merged and lists appended under one
 * mutex, and the lists are sorted only when the detail is taken. The commit node takes that
 * detail, records it in the store and then releases the scope, so it must run after the nodes that
 * write there. A scope made for a file shares one allocation with its own context, whose parent is
 * the file's context.
 */
#include "policy/runtime/policy_scope.h"
#include "sync/light_mutex.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace ovpolicy::policy::runtime {

using types::CompareAndSet;
using types::EvaluateResult;

std::shared_ptr<const PolicyNames> NewPolicyNames(std::string addr, std::string filePath,
                                                  PolicyTarget target) {
  // Has to come before the moves below, which leave addr and filePath without their text.
  std::string shortName = PolicyShortName(addr, filePath);
  return std::make_shared<const PolicyNames>(
      PolicyNames{std::move(addr), std::move(filePath), std::move(target), std::move(shortName)});
}

PolicyScope::PolicyScope(std::shared_ptr<Context> ctx, std::string addr, std::string filePath,
                         PolicyTarget target)
    : PolicyScope(std::move(ctx),
                  NewPolicyNames(std::move(addr), std::move(filePath), std::move(target))) {}

// The names are const and shared, so they can be read without the mutex.
PolicyScope::PolicyScope(std::shared_ptr<Context> ctx, std::shared_ptr<const PolicyNames> names)
    : ctx_(std::move(ctx)), names_(std::move(names)) {}

// Merges instead of overwriting: after a deny, a later allow leaves the deny in place, so the
// order in which nodes report does not matter.
void PolicyScope::SetResult(EvaluateResult r) {
  sync::LightMutexLock lock(mu_);
  result_ = CompareAndSet(result_, r);
}

void PolicyScope::SetFilterResult(EvaluateResult r) {
  sync::LightMutexLock lock(mu_);
  // The mutex makes load, merge and store one step among writers, so a relaxed load is enough. The
  // release store is for FilterResult, which reads without the mutex.
  filter_.store(CompareAndSet(filter_.load(std::memory_order_relaxed), r),
                std::memory_order_release);
}

// Takes no lock. The acquire load pairs with the release store, so a caller that sees a result
// also sees what its writer did before storing it.
EvaluateResult PolicyScope::FilterResult() const { return filter_.load(std::memory_order_acquire); }

EvaluateResult PolicyScope::Result() const {
  sync::LightMutexLock lock(mu_);
  return result_;
}

// A null diagnostic is dropped here, so the list holds none. The node tag is the sort key used
// when the detail is taken.
void PolicyScope::AppendDiagnostic(vyr::DiagnosticPtr diag, ScopeNode node) {
  if (!diag) return;
  sync::LightMutexLock lock(mu_);
  diagnostics_.push_back({node, std::move(diag)});
}

// Appends the whole batch under one lock, so diagnostics from other threads cannot land in the
// middle of it.
void PolicyScope::AppendDiagnostics(const vyr::Diagnostics& diags, ScopeNode node) {
  if (diags.empty()) return;
  sync::LightMutexLock lock(mu_);
  for (const vyr::DiagnosticPtr& d : diags) diagnostics_.push_back({node, d});
}

void PolicyScope::AppendBlockResult(
    int index, EvaluateResult result, bool conditionPassed, std::string message,
    vyr::Diagnostics diags, std::optional<vyr::Range> range,
    std::shared_ptr<const diagnostics::snippet::DiagnosticSnippet> snippet) {
  // Allow, the best result, raises nothing.
  RaiseAndAppendBlockResult(EvaluateResult::Allow, index, result, conditionPassed,
                            std::move(message), std::move(diags), std::move(range),
                            std::move(snippet));
}

// Raises the policy result and adds the block under one lock, so no reader can see one without the
// other. The raise is separate from the block's own result, which is stored as given.
void PolicyScope::RaiseAndAppendBlockResult(
    EvaluateResult raise, int index, EvaluateResult result, bool conditionPassed,
    std::string message, vyr::Diagnostics diags, std::optional<vyr::Range> range,
    std::shared_ptr<const diagnostics::snippet::DiagnosticSnippet> snippet) {
  sync::LightMutexLock lock(mu_);
  result_ = CompareAndSet(result_, raise);
  blockResults_.push_back(EnforceBlockResult{index, result, conditionPassed, std::move(message),
                                             std::move(range), std::move(snippet),
                                             std::move(diags)});
}

// Overwrites the metadata but merges the result, so calling this after a node has reported cannot
// lift a worse result.
void PolicyScope::SetMetadata(std::optional<vyr::Range> defRange, std::string policySetName,
                              std::optional<types::EnforcementLevel> level, EvaluateResult result) {
  sync::LightMutexLock lock(mu_);
  defRange_ = std::move(defRange);
  policySetName_ = std::move(policySetName);
  policySetEnforcement_ = level;
  result_ = CompareAndSet(result_, result);
}

namespace {

// Sorts `items` by `less`, equal ones staying in order. A few are sorted by insertion, without
// the buffer of a merge sort: a policy mostly has few blocks and diagnostics.
template <class T, class Less>
void StableSortFew(std::vector<T>& items, Less less) {
  constexpr std::size_t kFew = 16;
  if (items.size() > kFew) {
    std::stable_sort(items.begin(), items.end(), less);
    return;
  }
  // Moves each item left while it is less than its neighbour: indexes 1, 0 become 0, 1 with one
  // swap. A strict less stops at equal items, which keeps their order. Starting at 1 leaves empty
  // and one-item lists alone.
  for (std::size_t i = 1; i < items.size(); ++i) {
    for (std::size_t j = i; j > 0 && less(items[j], items[j - 1]); --j) {
      std::swap(items[j], items[j - 1]);
    }
  }
}

}  // namespace

// The caller must hold mu_. Block results and diagnostics are moved out, leaving both lists empty,
// so a second call would repeat the names and result but list no blocks or diagnostics.
PolicyEvaluationDetail PolicyScope::TakeDetailLocked() {
  // Made of copies of the names and the metadata, not assigned them: a fresh detail has
  // nothing to give up.
  PolicyEvaluationDetail d{.Address = names_->ShortName,
                           .Target = names_->Target,
                           .Result = result_,
                           .File = names_->FilePath,
                           .DefRange = defRange_,
                           .PolicySetName = policySetName_,
                           .PolicySetEnforcement = policySetEnforcement_,
                           .EnforceResults = std::exchange(blockResults_, {}),
                           .Diagnostics = {}};
  // Enforce nodes finish in any order; every run lists the blocks the same way.
  StableSortFew(d.EnforceResults, [](const EnforceBlockResult& a, const EnforceBlockResult& b) {
    return a.EnforceIndex < b.EnforceIndex;
  });
  // Diagnostics are grouped by node tag, and those of one node stay in the order they were
  // appended.
  std::vector<NodeDiagnostic> byNode = std::exchange(diagnostics_, {});
  StableSortFew(byNode,
                [](const NodeDiagnostic& a, const NodeDiagnostic& b) { return a.Node < b.Node; });
  for (NodeDiagnostic& nd : byNode) d.Diagnostics.Append(std::move(nd.Diag));
  return d;
}

// The lock is held only while the detail is taken and is released before Record runs, so the
// store's work never happens under this scope's mutex. The key passed to the store shares
// ownership of the names, so it stays valid after the scope is freed.
void PolicyScope::Commit(PolicyDetailStore& store) {
  auto take = [this] {
    sync::LightMutexLock lock(mu_);
    return TakeDetailLocked();
  };
  // The key is the address the names keep: shared, not copied.
  store.Record(std::shared_ptr<const std::string>(names_, &names_->Addr), take());
}

std::shared_ptr<PolicyScope> NewPolicyScopeForFile(const FileEvaluationData& file, std::string addr,
                                                   std::string filePath, PolicyTarget target) {
  return NewPolicyScopeForFile(
      file, NewPolicyNames(std::move(addr), std::move(filePath), std::move(target)));
}

namespace {

// A policy's scope and its own context, made and freed together. The scope holds the context
// by a pointer that owns nothing: the block owns both, and the context outlives the scope.
struct ScopeBlock {
  // Must be declared before Scope: members are built in this order and destroyed in reverse, so
  // the context exists for the scope's whole life.
  Context Ctx;
  PolicyScope Scope;

  // The inner pointer aliases an empty shared_ptr, so it points at Ctx but counts no references. A
  // copy of it does not keep the context alive; only the block does.
  ScopeBlock(const std::shared_ptr<const Context>& parent, std::shared_ptr<const PolicyNames> names)
      : Ctx(parent),
        Scope(std::shared_ptr<Context>(std::shared_ptr<Context>(), &Ctx), std::move(names)) {}
};

}  // namespace

std::shared_ptr<PolicyScope> NewPolicyScopeForFile(const FileEvaluationData& file,
                                                   std::shared_ptr<const PolicyNames> names) {
  auto block = std::make_shared<ScopeBlock>(file.ContextPtr(), std::move(names));
  // The returned pointer addresses the scope but shares ownership of the whole block, so the
  // context is freed only when the last such pointer goes.
  return std::shared_ptr<PolicyScope>(block, &block->Scope);
}

std::string PolicyCommitNode::Key() const { return addr_ + ".commit"; }

// Does not fail: it returns no error in any case. Release has to follow Commit, which still needs
// the scope.
std::optional<errors::Error> PolicyCommitNode::Execute(const trace::Context&,
                                                       const EvalNodeData& data) const {
  scope_.Get(data).Commit(data->Store());
  // The commit is the subgraph's last node: nothing reads the scope after it.
  scope_.Release(data);
  return std::nullopt;
}

std::vector<trace::Attribute> PolicyCommitNode::SpanAttributes() const {
  return {{"policy.node.address", addr_}, {"policy.node.kind.short", std::string("commit")}};
}

std::shared_ptr<PolicyCommitNode> NewPolicyCommitNode(std::string addr, ScopeRef scope) {
  return std::make_shared<PolicyCommitNode>(std::move(addr), std::move(scope));
}

}  // namespace ovpolicy::policy::runtime
