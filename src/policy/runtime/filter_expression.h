// The filter node of a policy's subgraph: decides whether the policy applies to the target.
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
#include "vyr/expression.h"

namespace ovpolicy::policy::runtime {

class PolicyScope;

/// A policy's `filter`, evaluated as a bool in the policy's scope. Thread-safety: immutable;
/// the scope it writes to locks itself.
class FilterExpression final : public framework::graph::ExecutableGraphNode<EvalNodeData>,
                               public framework::graph::SpannableGraphNode {
 public:
  /// What the node is made of besides the scope: the same for every evaluation of the policy.
  struct Fields {
    std::string Addr;  // the policy's absolute address
    framework::File File;
    vyr::ExpressionPtr Expression;
    ExpressionRefsPtr Refs;  // of `Expression`
  };

  /// A node of `fields` in the policy scope `scope`.
  FilterExpression(std::shared_ptr<const Fields> fields, ScopeRef scope)
      : f_(std::move(fields)), scope_(std::move(scope)) {}

  /// "FilterExpression".
  std::string_view Kind() const override { return "FilterExpression"; }
  /// "ADDR.filter".
  std::string Key() const;
  /// Evaluates the filter and records its result (allow, deny, unknown or error) and its
  /// diagnostics in the scope; never fails.
  std::optional<errors::Error> Execute(const trace::Context& ctx,
                                       const EvalNodeData& data) const override;
  /// Key, kind "filter", the policy's address and the filter's source location.
  std::vector<trace::Attribute> SpanAttributes() const override;
  /// The empty text.
  std::string SpanNameSuffix() const override { return ""; }

 private:
  std::shared_ptr<const Fields> f_;
  ScopeRef scope_;
};

/// The fields of a filter node of the policy `addr` in `file`; `refs` are those of
/// `expression` when the caller has them (null: found here).
std::shared_ptr<const FilterExpression::Fields> NewFilterFields(std::string addr,
                                                                framework::File file,
                                                                vyr::ExpressionPtr expression,
                                                                ExpressionRefsPtr refs = nullptr);

/// A filter node of the policy `addr` in `file`, sharing `scope`.
framework::graph::GraphNodePtr NewFilterExpression(std::string addr, framework::File file,
                                                   vyr::ExpressionPtr expression,
                                                   std::shared_ptr<PolicyScope> scope);

}  // namespace ovpolicy::policy::runtime
