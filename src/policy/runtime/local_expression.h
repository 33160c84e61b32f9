// Locals as graph nodes: a set-level local of the engine's graph, and a policy's own local
// inside that policy's subgraph.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "policy/runtime/addrs/referenceable.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/expression_refs.h"
#include "policy/runtime/framework/graph/node.h"
#include "policy/runtime/scope_ref.h"
#include "trace/context.h"
#include "trace/tracer.h"
#include "vyr/diagnostic.h"
#include "vyr/expression.h"
#include "vyr/range.h"

// Thread-safety: graph nodes are immutable once built, safe to share: the walk runs them from its
// worker threads.
namespace ovpolicy::policy::runtime {

class PolicyScope;

/// Graph keys and the diagnostics of finding them.
struct ParentKeys {
  std::vector<std::string> Keys;
  vyr::Diagnostics Diags;
};

/// One local: its address (set-level, or owned by a policy), the range of its name and its
/// expression. As a node of the engine's graph it stands for a set-level local.
class LocalExpression final : public framework::graph::ExecutableGraphNode<EvalNodeData>,
                              public framework::graph::SpannableGraphNode {
 public:
  addrs::AbsoluteLocal Address;
  vyr::Range Range;
  vyr::ExpressionPtr Expression;

  /// A local of `address` declared at `range` with `expression`.
  LocalExpression(addrs::AbsoluteLocal address, vyr::Range range, vyr::ExpressionPtr expression)
      : Address(std::move(address)),
        Range(std::move(range)),
        Expression(std::move(expression)),
        refs_(RefsOf(Expression)) {}

  /// The references of the expression, found when the local was made.
  const ExpressionRefs& Refs() const { return *refs_; }

  /// "LocalExpression".
  std::string_view Kind() const override { return "LocalExpression"; }
  /// The keys of the set-level locals and inputs of the local's own policy set that the
  /// expression refers to, in order and with duplicates, and the reference diagnostics.
  ParentKeys Parents() const;
  /// Evaluates a set-level local in its set's context and stores the value (the invalid value
  /// on failure) there; its diagnostics go to the file diagnostics. A local that belongs to a
  /// policy is refused with an error: it runs only inside its policy's subgraph.
  std::optional<errors::Error> Execute(const trace::Context& ctx,
                                       const EvalNodeData& data) const override;
  /// Address, kind "local", name, scope and the expression's source location.
  std::vector<trace::Attribute> SpanAttributes() const override;
  /// The empty text.
  std::string SpanNameSuffix() const override { return ""; }

  /// "resource_policy", "provider_policy" or "module_policy" for the owning policy, else "file".
  std::string_view ScopeText() const;

 private:
  ExpressionRefsPtr refs_;
};

/// A shared, immutable local.
using LocalExpressionPtr = std::shared_ptr<const LocalExpression>;

/// A policy's own local inside that policy's subgraph: evaluated in the policy's scope.
class PolicyScopedLocal final : public framework::graph::ExecutableGraphNode<EvalNodeData>,
                                public framework::graph::SpannableGraphNode {
 public:
  /// The local `local`, at source position `index` among its policy's locals, of the policy
  /// whose scope is `scope`.
  PolicyScopedLocal(LocalExpressionPtr local, int index, ScopeRef scope)
      : local_(std::move(local)), index_(index), scope_(std::move(scope)) {}

  /// "policyScopedLocal".
  std::string_view Kind() const override { return "policyScopedLocal"; }
  /// Evaluates the local in the scope's context, stores its value (the invalid value on
  /// failure) there and appends its diagnostics to the scope; never fails.
  std::optional<errors::Error> Execute(const trace::Context& ctx,
                                       const EvalNodeData& data) const override;
  /// Those of the local.
  std::vector<trace::Attribute> SpanAttributes() const override { return local_->SpanAttributes(); }
  /// The empty text.
  std::string SpanNameSuffix() const override { return ""; }
  /// The keys the local's expression needs, as the local gives them.
  ParentKeys Parents() const { return local_->Parents(); }

 private:
  LocalExpressionPtr local_;
  int index_;
  ScopeRef scope_;
};

}  // namespace ovpolicy::policy::runtime
