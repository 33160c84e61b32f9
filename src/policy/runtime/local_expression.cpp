/*
 * Evaluates locals and stores each result where other expressions look it up. Both Execute methods
 * follow the same steps: bind the host, evaluate without an expected type, record the diagnostics,
 * set the reference and describe the result on the span. They differ in where the state lives: the
 * policy set's file data for a set-level local, the policy's scope for one owned by a policy.
 * Parents turns the expression's references into the graph keys that the local depends on.
 */
#include "policy/runtime/local_expression.h"

#include <cstdint>

#include "policy/diagnostics/format.h"
#include "policy/runtime/addrs/reference.h"
#include "policy/runtime/current_span.h"
#include "policy/runtime/policy_scope.h"
#include "policy/runtime/span_attrs.h"
#include "value/type.h"

namespace ovpolicy::policy::runtime {
namespace {

// Span attributes after a local ran: its value and how many diagnostics it added.
void SetResultAttributes(const trace::Context& ctx, const value::TypedValue& v,
                         std::size_t diagCount) {
  // Skips building the attributes when the span is not being recorded.
  if (!ctx.Recording()) return;
  auto attrs = ValueResultAttrs("policy.local.result", v);
  attrs.push_back({"policy.local.diagnostics.count", static_cast<std::int64_t>(diagCount)});
  SetCurrentSpanAttributes(ctx, attrs);
}

}  // namespace

std::string_view LocalExpression::ScopeText() const {
  if (Address.ResourcePolicy) return "resource_policy";
  if (Address.ProviderPolicy) return "provider_policy";
  if (Address.ModulePolicy) return "module_policy";
  return "file";
}

ParentKeys LocalExpression::Parents() const {
  ParentKeys out;
  auto refs = refs_->References(addrs::LocalsAndInputs);
  out.Diags = std::move(refs.Diags);
  // Keys are built with the local's own directory: in "policies" a reference to local a gives
  // "policies:local.a", and one to input b gives "policies:input.b".
  const std::string& dir = Address.File->PolicySetDirPath;
  for (const auto& ref : refs.References) {
    if (const auto* local = ref.As<addrs::Local>()) {
      out.Keys.push_back(dir + ":local." + local->Name);
    } else if (const auto* input = ref.As<addrs::Input>()) {
      out.Keys.push_back(dir + ":input." + input->Name);
    }
  }
  return out;
}

std::optional<errors::Error> LocalExpression::Execute(const trace::Context& ctx,
                                                      const EvalNodeData& data) const {
  if (Address.ResourcePolicy || Address.ProviderPolicy || Address.ModulePolicy) {
    // The only case in which this method returns an error; a failing expression is reported
    // through diagnostics instead.
    return errors::Error(diagnostics::Sprintf(
        "policy-scoped LocalExpression %q was added to the graph without a PolicyScope wrapper",
        Address.String()));
  }
  auto fileData = data->GetFileData(ctx, Address.File->PolicySetDirPath);
  // Named so that it lives until the method returns; an unnamed temporary would be destroyed
  // before the expression is evaluated.
  const lang::HostScope host = data->BindHost();
  auto eval = fileData.Data->EvaluateExpression(*refs_, value::ValueType::Dynamic());
  vyr::Diagnostics diags = std::move(fileData.Diags);
  diags.Extend(eval.Diags);
  fileData.Data->AppendDiagnostics(diags);
  fileData.Data->GetContext().SetReference(Address.Local, eval.Value);
  // The count includes the diagnostics that came with the file data: one of those and two from the
  // evaluation are recorded as 3.
  SetResultAttributes(ctx, eval.Value, diags.size());
  return std::nullopt;
}

std::vector<trace::Attribute> LocalExpression::SpanAttributes() const {
  std::vector<trace::Attribute> out{{"policy.node.address", Address.String()},
                                    {"policy.node.kind.short", std::string("local")},
                                    {"policy.local.name", Address.Local.Name},
                                    {"policy.local.scope", std::string(ScopeText())}};
  // Expression is dereferenced unchecked, so a local must be made with one.
  for (auto& a : SourceLocationAttrs("policy.local.expression.source", Expression->Range())) {
    out.push_back(std::move(a));
  }
  return out;
}

std::optional<errors::Error> PolicyScopedLocal::Execute(const trace::Context& ctx,
                                                        const EvalNodeData& data) const {
  const lang::HostScope host = data->BindHost();
  // The node holds just a reference to the scope and finds the changeable state through this
  // evaluation's data, so the node itself stays immutable.
  PolicyScope& scope = scope_.Get(data);
  auto eval = scope.EvaluateExpression(local_->Refs(), value::ValueType::Dynamic());
  // The index goes along to tell which of the policy's locals the diagnostics belong to.
  scope.AppendDiagnostics(eval.Diags, ScopeNode::Local(index_));
  scope.SetReference(local_->Address.Local, eval.Value);
  SetResultAttributes(ctx, eval.Value, eval.Diags.size());
  return std::nullopt;
}

}  // namespace ovpolicy::policy::runtime
