// How a node of a policy's subgraph reaches the policy's scope.
#pragma once

#include <memory>

namespace ovpolicy::policy::runtime {

class EvaluationData;
class PolicyScope;

/// A node's way to its policy's scope: a scope of its own (a subgraph made for one
/// evaluation), or the scope that the walking evaluation keeps for the policy (a subgraph made
/// once and shared by every evaluation, see `EvaluationData::SetPolicyScope`).
/// Thread-safety: immutable once made; safe to share.
class ScopeRef {
 public:
  /// The fixed scope `scope`.
  ScopeRef(std::shared_ptr<PolicyScope> scope)  // NOLINT(google-explicit-constructor)
      : scope_(std::move(scope)) {}
  /// The scope that each evaluation keeps for the policy whose identity is `policy`.
  static ScopeRef ForPolicy(const void* policy);

  /// The scope for a node run with `data`: the fixed one, or the one `data` keeps.
  PolicyScope& Get(EvaluationData* data) const;
  /// Lets `data` go of the scope it keeps for the policy, once the last node that reads it
  /// has run; a fixed scope is left to the nodes that hold it.
  void Release(EvaluationData* data) const;

 private:
  ScopeRef() = default;

  std::shared_ptr<PolicyScope> scope_;
  const void* policy_ = nullptr;
};

}  // namespace ovpolicy::policy::runtime
