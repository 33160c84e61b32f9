// The enforce node of a policy's subgraph: one `enforce` block, its level, condition and
// messages.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/expression_refs.h"
#include "policy/runtime/framework/file.h"
#include "policy/runtime/framework/graph/node.h"
#include "policy/runtime/scope_ref.h"
#include "trace/context.h"
#include "trace/tracer.h"
#include "value/path.h"
#include "vyr/expression.h"
#include "vyr/range.h"

// Thread-safety: graph nodes are immutable once built, safe to share: the walk runs them from its
// worker threads.
namespace ovpolicy::policy::runtime {

class PolicyScope;

/// One enforce block, evaluated in the policy's scope; its outcome becomes one block result.
class EnforceExpression final : public framework::graph::ExecutableGraphNode<EvalNodeData>,
                                public framework::graph::SpannableGraphNode {
 public:
  /// What the node is made of besides the scope: the same for every evaluation of the policy.
  struct Fields {
    std::string Addr;  // the policy's absolute address
    framework::File File;
    int Index = 0;
    vyr::ExpressionPtr EnforceLevelExpr;  // may be null
    vyr::ExpressionPtr Condition;
    vyr::ExpressionPtr InfoMessage;   // may be null
    vyr::ExpressionPtr ErrorMessage;  // may be null
    vyr::Range PolicyDefRange;
    vyr::Range EnforceRange;
    std::string DeferredAttrsDetail;  // empty for resource policies
    // The references of the expressions above and the condition's attribute, as the policy
    // found them; the node finds those left null itself.
    ExpressionRefsPtr EnforceLevelRefs;
    ExpressionRefsPtr ConditionRefs;
    ExpressionRefsPtr InfoMessageRefs;
    ExpressionRefsPtr ErrorMessageRefs;
    std::optional<value::ValuePath> Attribute;
    // Whether each message's text is its value when that evaluated cleanly
    // (`lang::MessageTextIsItsValue`); `CompleteFields` sets both.
    bool InfoTextIsValue = false;
    bool ErrorTextIsValue = false;
  };

  /// A node of `fields` (complete: see `CompleteFields`) in the policy scope `scope`.
  EnforceExpression(std::shared_ptr<const Fields> fields, ScopeRef scope)
      : f_(std::move(fields)), scope_(std::move(scope)) {}

  /// `fields` with the references and the attribute that were left null found.
  static std::shared_ptr<const Fields> CompleteFields(Fields fields);

  /// "EnforceExpression".
  std::string_view Kind() const override { return "EnforceExpression"; }
  /// "ADDR.enforce[I]".
  std::string Key() const;
  /// The fields.
  const Fields& GetFields() const { return *f_; }
  /// Evaluates the level, then (when the filter lets the block run) the condition and both
  /// messages, and records the block's result in the scope; never fails.
  std::optional<errors::Error> Execute(const trace::Context& ctx,
                                       const EvalNodeData& data) const override;
  /// Key, kind "enforce" and the condition's source location.
  std::vector<trace::Attribute> SpanAttributes() const override;
  /// The empty text.
  std::string SpanNameSuffix() const override { return ""; }

 private:
  std::shared_ptr<const Fields> f_;
  ScopeRef scope_;
};

/// An enforce node of `fields` in the policy scope `scope`.
framework::graph::GraphNodePtr NewEnforceExpression(EnforceExpression::Fields fields,
                                                    std::shared_ptr<PolicyScope> scope);

}  // namespace ovpolicy::policy::runtime
