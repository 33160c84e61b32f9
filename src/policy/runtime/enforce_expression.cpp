/*
 * Evaluates one enforce block in its policy's scope and records the outcome there. Execute works
 * in a fixed order: level, filter check, condition, error message, failure diagnostic, info
 * message. One result runs through these steps, and a later step can turn it into an error.
 * Problems met while evaluating the expressions go to the scope under this block's node, while the
 * diagnostic about the condition's outcome travels with the block result. CompleteFields prepares
 * the shared, immutable fields beforehand, so per-evaluation state stays in locals and the scope.
 */
#include "policy/runtime/enforce_expression.h"

#include "policy/diagnostics/builder.h"
#include "policy/diagnostics/format.h"
#include "policy/diagnostics/snippet/snippet.h"
#include "policy/lang/message.h"
#include "policy/runtime/current_span.h"
#include "policy/runtime/find_attribute.h"
#include "policy/runtime/node_diagnostics.h"
#include "policy/runtime/policy_scope.h"
#include "policy/runtime/span_attrs.h"
#include "policy/types/enforcement_level.h"
#include "policy/types/evaluate_result.h"
#include "value/type.h"

namespace ovpolicy::policy::runtime {
namespace {

using types::EnforcementLevel;
using types::EvaluateResult;

// The level of the block, the result it gives and its diagnostics.
struct Level {
  // These defaults stand for a block without a level expression: its failure is reported as
  // mandatory, and the level itself counts as evaluated without trouble.
  EnforcementLevel level = EnforcementLevel::Mandatory;
  EvaluateResult result = EvaluateResult::Allow;
  vyr::Diagnostics diags;
};

// Whether the text of a message that evaluated to `v` with `diags` is `v` itself, so that it
// need not be evaluated again: `textIsValue` (`lang::MessageTextIsItsValue`) and the
// evaluation was clean.
bool TextIsCleanValue(bool textIsValue, const value::TypedValue& v, const vyr::Diagnostics& diags) {
  // The no-value test precedes the other queries so that they are asked of a real value. A marked
  // text is refused here, which sends it through the redacting evaluation instead.
  return textIsValue && diags.empty() && !v.IsNoValue() && v.IsKnown() && !v.IsNull() &&
         !v.ContainsMarked() && !v.IsMarked() && v.Kind() == value::TypeKind::String;
}

// The text of a message that evaluated to `v` with `diags`, without evaluating it again, when
// `TextIsCleanValue`; otherwise none.
std::optional<std::string> TextOfCleanValue(bool textIsValue, const value::TypedValue& v,
                                            const vyr::Diagnostics& diags) {
  if (!TextIsCleanValue(textIsValue, v, diags)) return std::nullopt;
  return std::string(v.AsString());
}

// `v` without marks at any depth; the invalid value stays as it is.
value::TypedValue Unmarked(const value::TypedValue& v) {
  return v.IsNoValue() ? v : v.UnmarkDeep().first;
}

}  // namespace

std::shared_ptr<const EnforceExpression::Fields> EnforceExpression::CompleteFields(Fields f) {
  if (!f.EnforceLevelRefs) f.EnforceLevelRefs = RefsOf(f.EnforceLevelExpr);
  if (!f.InfoMessageRefs) f.InfoMessageRefs = RefsOf(f.InfoMessage);
  if (!f.ErrorMessageRefs) f.ErrorMessageRefs = RefsOf(f.ErrorMessage);
  f.InfoTextIsValue = f.InfoMessage && lang::MessageTextIsItsValue(*f.InfoMessage);
  f.ErrorTextIsValue = f.ErrorMessage && lang::MessageTextIsItsValue(*f.ErrorMessage);
  // The attribute is looked for only when the condition's references were not given: a caller that
  // supplies ConditionRefs must supply Attribute too, or the condition's diagnostics carry none.
  if (!f.ConditionRefs) {
    f.ConditionRefs = RefsOf(f.Condition);
    f.Attribute = FindAttribute(f.ConditionRefs->Variables());
  }
  return std::make_shared<const Fields>(std::move(f));
}

std::string EnforceExpression::Key() const {
  return diagnostics::Sprintf("%s.enforce[%d]", f_->Addr, f_->Index);
}

std::optional<errors::Error> EnforceExpression::Execute(const trace::Context&,
                                                        const EvalNodeData& data) const {
  const lang::HostScope host = data->BindHost();
  PolicyScope& scope = scope_.Get(data);
  const Fields& f = *f_;
  const ScopeNode node = ScopeNode::Enforce(f.Index);

  Level level;
  if (f.EnforceLevelExpr) {
    auto eval = scope.EvaluateExpression(*f.EnforceLevelRefs, value::ValueType::String());
    level.diags = std::move(eval.Diags);
    auto plain = Unmarked(eval.Value);
    // A level that failed, has no value, is unknown or is null leaves Mandatory in place with an
    // Error result, so a condition that fails later is still reported at the mandatory level.
    if (!level.diags.HasErrors() && !eval.Value.IsNoValue() && plain.IsKnown() && !plain.IsNull()) {
      auto [parsed, diags] =
          types::ValidateEnforcementLevelString(plain.AsString(), f.EnforceLevelExpr->Range());
      level.level = parsed;
      if (!diags.empty()) {
        level.diags.Extend(diags);
        level.result = EvaluateResult::Error;
      }
    } else {
      level.result = EvaluateResult::Error;
    }
  }

  // Block 0 stands for the policy here, so its level is the one recorded. This comes before the
  // filter check so that the metadata is set even when the filter keeps the block from running.
  if (f.Index == 0) {
    scope.SetMetadata(f.PolicyDefRange, f.File.PolicySetName, level.level, level.result);
  }

  const EvaluateResult filter = scope.FilterResult();
  // An Allow filter lets the block run; an Unknown one does so with EvaluateUnknownFilters; any
  // other result needs EvaluateAllConditions. Otherwise the method returns before the condition
  // and messages are evaluated and leaves no block result.
  const bool run = data->EvaluateAllConditions() || filter == EvaluateResult::Allow ||
                   (data->EvaluateUnknownFilters() && filter == EvaluateResult::Unknown);
  if (!run) return std::nullopt;

  // Condition.
  auto cond = scope.EvaluateExpression(*f.ConditionRefs, value::ValueType::Bool());
  vyr::Diagnostics joined = std::move(level.diags);
  joined.Extend(cond.Diags);
  scope.AppendDiagnostics(MergeDiagnostics(std::move(joined)), node);
  const std::optional<value::ValuePath>& attribute = f.Attribute;
  // Error is the starting point because a condition without a value skips the branch below: its
  // diagnostics were appended above, and no block diagnostic is made for it.
  EvaluateResult result = EvaluateResult::Error;
  bool passed = false;
  vyr::DiagnosticPtr blockDiag;
  auto condDiag = [&](diagnostics::DiagnosticBuilder b) {
    return AboutExpression(std::move(b), f.Condition, cond.EvalContext, f.File)
        .WithContext(f.EnforceRange);
  };
  if (!cond.Value.IsNoValue()) {
    auto plain = Unmarked(cond.Value);
    if (plain.IsNull()) {
      blockDiag = condDiag(diagnostics::Error("Invalid condition"))
                      .WithDetail(
                          "The condition evaluated to null, but should evaluate to a "
                          "boolean.")
                      .WithEvaluateResult(EvaluateResult::Error)
                      .Build();
    } else if (plain.IsKnown()) {
      passed = plain.True();
      result = passed ? EvaluateResult::Allow : EvaluateResult::Deny;
    } else {
      result = EvaluateResult::Unknown;
      const value::TypedValue* attrs =
          cond.EvalContext ? cond.EvalContext->LookupVariable("attrs") : nullptr;
      // The deferred wording needs both a detail text and an attrs variable that is itself
      // unknown; an unknown condition with known attrs gets the general warning. The result is
      // Unknown in both cases.
      const bool deferred = !f.DeferredAttrsDetail.empty() && attrs != nullptr && !attrs->IsKnown();
      auto b = deferred ? condDiag(diagnostics::Warning("Policy evaluation deferred"))
                              .WithDetail(f.DeferredAttrsDetail)
                        : condDiag(diagnostics::Warning("Unknown condition"))
                              .WithDetail(
                                  "The condition evaluated to unknown. The policy could "
                                  "still fail this condition once all values are known.");
      blockDiag = b.WithEvaluateResult(EvaluateResult::Unknown).WithAttribute(attribute).Build();
    }
  }

  // Error message.
  std::string errorText;
  if (f.ErrorMessage) {
    auto msg = scope.EvaluateExpression(*f.ErrorMessageRefs, value::ValueType::String());
    // Worked out before the diagnostics are moved away on the next line: a moved-from list could
    // look empty and let a faulty message pass as clean.
    const bool clean = TextIsCleanValue(f.ErrorTextIsValue, msg.Value, msg.Diags);
    scope.AppendDiagnostics(MergeDiagnostics(std::move(msg.Diags)), node);
    auto plain = Unmarked(msg.Value);
    auto msgDiag = [&](diagnostics::DiagnosticBuilder b, std::string detail, EvaluateResult r) {
      return AboutExpression(std::move(b), f.ErrorMessage, msg.EvalContext, f.File)
          .WithDetail(std::move(detail))
          .WithEvaluateResult(r)
          .Build();
    };
    // A message without a value turns the block into an error even when the condition passed;
    // passed itself stays true.
    if (msg.Value.IsNoValue()) {
      result = EvaluateResult::Error;
    } else if (plain.IsNull()) {
      scope.AppendDiagnostic(msgDiag(diagnostics::Error("Invalid error message"),
                                     "The error message evaluated to null.", EvaluateResult::Error),
                             node);
      result = EvaluateResult::Error;
    } else if (!plain.IsKnown()) {
      // An unknown text matters only to a failing block. The result stays Deny, and the failure
      // below is then reported with an empty detail.
      if (result == EvaluateResult::Deny) {
        scope.AppendDiagnostic(
            msgDiag(diagnostics::Warning("Unknown error message"),
                    "The error message evaluated to unknown.", EvaluateResult::Allow),
            node);
      }
    } else if (clean) {
      // The text is the detail of a failure only: a passing block copies none.
      if (result == EvaluateResult::Deny) errorText = std::string(msg.Value.AsString());
    } else {
      // This evaluates the message again, now with redaction, and does so for a passing block too,
      // so the diagnostics of this second evaluation reach the scope either way.
      auto text = lang::EvaluateMessageWithRedaction(*f.ErrorMessage, msg.EvalContext.get());
      errorText = std::move(text.Text);
      scope.AppendDiagnostics(text.Diags, node);
    }
  }

  // Failure.
  if (result == EvaluateResult::Deny) {
    // Built only after the error message, which supplies the detail and can also change Deny to
    // Error, in which case this is skipped. Nothing is overwritten: a false condition set no
    // blockDiag earlier.
    blockDiag = condDiag(diagnostics::ForEnforcementLevel(level.level, "Condition not met"))
                    .WithDetail(errorText)
                    .WithEvaluateResult(EvaluateResult::Deny)
                    .WithAttribute(attribute)
                    .Build();
  }
  // The block's result goes to the scope with its outcome, below: nothing reads the scope's
  // result before the commit.

  // Info message.
  std::string message;
  // The block's own range stands unless the info message yields a text; then both the range and
  // the snippet point at the message.
  std::optional<vyr::Range> range = f.EnforceRange;
  std::shared_ptr<const diagnostics::snippet::DiagnosticSnippet> snippet;
  if (f.InfoMessage) {
    auto info = scope.EvaluateExpression(*f.InfoMessageRefs, value::ValueType::String());
    vyr::Diagnostics infoDiags;
    auto plain = Unmarked(info.Value);
    auto infoDiag = [&](std::string summary, std::string detail) {
      return AboutExpression(diagnostics::Warning(std::move(summary)), f.InfoMessage,
                             info.EvalContext, f.File)
          .WithContext(f.EnforceRange)
          .WithDetail(std::move(detail))
          .WithEvaluateResult(result)
          .Build();
    };
    if (info.Value.IsNoValue()) {
      // Already reported.
    } else if (plain.IsNull()) {
      infoDiags.Append(infoDiag("Invalid info message", "The info message evaluated to null."));
    } else if (!plain.IsKnown()) {
      infoDiags.Append(infoDiag("Unknown info message", "The info message evaluated to unknown."));
    } else {
      if (auto clean = TextOfCleanValue(f.InfoTextIsValue, info.Value, info.Diags)) {
        message = std::move(*clean);
      } else {
        auto text = lang::EvaluateMessageWithRedaction(*f.InfoMessage, info.EvalContext.get());
        message = std::move(text.Text);
        info.Diags.Extend(text.Diags);
      }
      range = f.InfoMessage->Range();
      vyr::Diagnostic at;
      at.Subject = f.InfoMessage->Range();
      at.Context = f.EnforceRange;
      diagnostics::snippet::FileMap files;
      files.emplace(f.File.Path, f.File.Content);
      snippet = diagnostics::snippet::Snippet(at, files);
    }
    infoDiags.Extend(info.Diags);
    // Merged as the error message's are: a failed info message fails the block, so it is
    // shown and counted rather than dropped with an allowed result.
    infoDiags = MergeDiagnostics(std::move(infoDiags));
    // For example, a false condition whose info message leaves errors ends as Error rather than
    // Deny, while passed stays false and the "Condition not met" diagnostic built above is kept.
    if (infoDiags.HasErrors()) result = EvaluateResult::Error;
    scope.AppendDiagnostics(infoDiags, node);
  }

  vyr::Diagnostics own;
  if (blockDiag) own.Append(blockDiag);
  scope.RaiseAndAppendBlockResult(result, f.Index, result, passed, std::move(message),
                                  std::move(own), std::move(range), std::move(snippet));
  return std::nullopt;
}

std::vector<trace::Attribute> EnforceExpression::SpanAttributes() const {
  std::vector<trace::Attribute> out{{"policy.node.address", Key()},
                                    {"policy.node.kind.short", std::string("enforce")}};
  // Condition must not be null here, unlike the level and the messages, which a block may lack.
  for (auto& a : SourceLocationAttrs("policy.enforce.condition.source", f_->Condition->Range())) {
    out.push_back(std::move(a));
  }
  return out;
}

// Execute dereferences the references directly, so a node has to be built from completed fields;
// completing them here lets callers leave the references null.
framework::graph::GraphNodePtr NewEnforceExpression(EnforceExpression::Fields fields,
                                                    std::shared_ptr<PolicyScope> scope) {
  return std::make_shared<EnforceExpression>(EnforceExpression::CompleteFields(std::move(fields)),
                                             std::move(scope));
}

}  // namespace ovpolicy::policy::runtime
