/*
 * Runs a policy's filter as one graph node and sorts its value into error, allow, deny or unknown.
 * The outcome leaves through the scope and not through the return value: diagnostics are appended
 * under the filter's node, then the filter result is set, so the order of the steps in the run
 * matters. The expression, its references and its file sit in one immutable block of fields that
 * nodes can share, while the scope is looked up anew from the evaluation data in each run.
 */
#include "policy/runtime/filter_expression.h"

#include <cstdint>

#include "policy/diagnostics/builder.h"
#include "policy/runtime/current_span.h"
#include "policy/runtime/node_diagnostics.h"
#include "policy/runtime/policy_scope.h"
#include "policy/runtime/span_attrs.h"
#include "policy/types/evaluate_result.h"
#include "value/type.h"

namespace ovpolicy::policy::runtime {

using types::EvaluateResult;

std::string FilterExpression::Key() const { return f_->Addr + ".filter"; }

std::optional<errors::Error> FilterExpression::Execute(const trace::Context& ctx,
                                                       const EvalNodeData& data) const {
  // Kept in a named local so that it lives until the function returns and spans the evaluation
  // below.
  const lang::HostScope host = data->BindHost();
  PolicyScope* scope = &scope_.Get(data);
  const vyr::ExpressionPtr& expr = f_->Expression;
  const framework::File& file = f_->File;
  auto eval = scope->EvaluateExpression(*f_->Refs, value::ValueType::Bool());
  // Counted before the list is moved away on the next line. The number is thus that of the
  // unmerged diagnostics, without those added further down.
  const std::size_t diagCount = eval.Diags.size();
  scope->AppendDiagnostics(MergeDiagnostics(std::move(eval.Diags)), ScopeNode::Filter());
  EvaluateResult result;
  // A diagnostic about the filter, tagged with the filter's result.
  auto about = [&](diagnostics::DiagnosticBuilder b) {
    // `result` is captured by reference, so a branch has to assign it before it calls this, or the
    // diagnostic carries the wrong tag.
    return AboutExpression(std::move(b), expr, eval.EvalContext, file).WithEvaluateResult(result);
  };
  // No value at all: this branch adds no diagnostic of its own, since those of the evaluation are
  // already in the scope.
  if (eval.Value.IsNoValue()) {
    result = EvaluateResult::Error;
    scope->SetResult(result);
  } else if (auto plain = eval.Value.UnmarkDeep().first; plain.IsNull()) {
    // `plain` is the value with its marks removed, also for the branches below. Null is ruled out
    // here so that True() is read just for a known, non-null value.
    result = EvaluateResult::Error;
    scope->AppendDiagnostic(
        about(diagnostics::Error("Invalid filter"))
            .WithDetail("The filter evaluated to null, but should evaluate to a boolean.")
            .Build(),
        ScopeNode::Filter());
    scope->SetResult(result);
  } else if (plain.IsKnown()) {
    // The one branch without SetResult: a filter that gives true or false sets the filter result
    // alone.
    result = plain.True() ? EvaluateResult::Allow : EvaluateResult::Deny;
  } else {
    result = EvaluateResult::Unknown;
    scope->AppendDiagnostic(
        about(diagnostics::Warning("Unknown filter"))
            .WithDetail("The filter evaluated to unknown. The policy could still fail this "
                        "filter once all values are known.")
            .Build(),
        ScopeNode::Filter());
    scope->SetResult(result);
  }
  scope->SetFilterResult(result);
  // The attributes are built only while a trace is recorded. A null filter whose evaluation gave
  // no diagnostics shows a count of 0 here, although "Invalid filter" was appended.
  if (ctx.Recording()) {
    const trace::Attribute attrs[] = {
        {"policy.filter.result", std::string(types::String(result))},
        {"policy.filter.diagnostics.count", static_cast<std::int64_t>(diagCount)}};
    SetCurrentSpanAttributes(ctx, attrs);
  }
  return std::nullopt;
}

std::vector<trace::Attribute> FilterExpression::SpanAttributes() const {
  std::vector<trace::Attribute> out{{"policy.node.address", Key()},
                                    {"policy.node.kind.short", std::string("filter")},
                                    {"policy.policy.address", f_->Addr}};
  for (auto& a : SourceLocationAttrs("policy.filter.expression.source", f_->Expression->Range())) {
    out.push_back(std::move(a));
  }
  return out;
}

std::shared_ptr<const FilterExpression::Fields> NewFilterFields(std::string addr,
                                                                framework::File file,
                                                                vyr::ExpressionPtr expression,
                                                                ExpressionRefsPtr refs) {
  // Has to come before `expression` is moved into the fields. Execute dereferences the references
  // unchecked, so a null is replaced here.
  if (!refs) refs = RefsOf(expression);
  return std::make_shared<const FilterExpression::Fields>(FilterExpression::Fields{
      std::move(addr), std::move(file), std::move(expression), std::move(refs)});
}

framework::graph::GraphNodePtr NewFilterExpression(std::string addr, framework::File file,
                                                   vyr::ExpressionPtr expression,
                                                   std::shared_ptr<PolicyScope> scope) {
  return std::make_shared<FilterExpression>(
      NewFilterFields(std::move(addr), std::move(file), std::move(expression)), std::move(scope));
}

}  // namespace ovpolicy::policy::runtime
