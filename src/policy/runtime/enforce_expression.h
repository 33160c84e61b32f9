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
#include "policy/runtime/framework/file.h"
#include "policy/runtime/framework/graph/node.h"
#include "trace/context.h"
#include "trace/tracer.h"
#include "vyr/expression.h"
#include "vyr/range.h"

namespace ovpolicy::policy::runtime {

class PolicyScope;

/// One enforce block, evaluated in the policy's scope; its outcome becomes one block result.
class EnforceExpression final : public framework::graph::ExecutableGraphNode<EvalNodeData>,
                                public framework::graph::SpannableGraphNode {
 public:
  /// What the node is made of.
  struct Fields {
    std::string addr;  // the policy's absolute address
    framework::File file;
    int Index = 0;
    vyr::ExpressionPtr EnforceLevelExpr;  // may be null
    vyr::ExpressionPtr Condition;
    vyr::ExpressionPtr InfoMessage;   // may be null
    vyr::ExpressionPtr ErrorMessage;  // may be null
    vyr::Range PolicyDefRange;
    vyr::Range EnforceRange;
    std::string deferredAttrsDetail;  // empty for resource policies
    std::shared_ptr<PolicyScope> scope;
  };

  /// A node of `fields`.
  explicit EnforceExpression(Fields fields) : f_(std::move(fields)) {}

  /// "EnforceExpression".
  std::string_view Kind() const override { return "EnforceExpression"; }
  /// "ADDR.enforce[I]".
  std::string Key() const;
  /// The fields.
  const Fields& fields() const { return f_; }
  /// Evaluates the level, then (when the filter lets the block run) the condition and both
  /// messages, and records the block's result in the scope; never fails.
  std::optional<errors::Error> Execute(const trace::Context& ctx,
                                       const EvalNodeData& data) const override;
  /// Key, kind "enforce" and the condition's source location.
  std::vector<trace::Attribute> SpanAttributes() const override;
  /// The empty text.
  std::string SpanNameSuffix() const override { return ""; }

 private:
  Fields f_;
};

/// An enforce node of `fields`.
framework::graph::GraphNodePtr NewEnforceExpression(EnforceExpression::Fields fields);

}  // namespace ovpolicy::policy::runtime
