#include "policy/runtime/scope_ref.h"

#include "errors/fatal.h"
#include "policy/runtime/evaluation_data.h"

namespace ovpolicy::policy::runtime {

ScopeRef ScopeRef::ForPolicy(const void* policy) {
  ScopeRef ref;
  ref.policy_ = policy;
  return ref;
}

PolicyScope& ScopeRef::Get(EvaluationData* data) const {
  if (scope_) return *scope_;
  PolicyScope* kept = data != nullptr ? data->PolicyScopeOf(policy_) : nullptr;
  // The policy's expansion keeps the scope before any node of its subgraph can run.
  if (kept == nullptr) errors::Fatal("a policy subgraph node ran without its policy's scope");
  return *kept;
}

void ScopeRef::Release(EvaluationData* data) const {
  if (!scope_ && data != nullptr) data->ReleasePolicyScope(policy_);
}

}  // namespace ovpolicy::policy::runtime
