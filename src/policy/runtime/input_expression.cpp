/*
 * Turns what was supplied for a declared input into a typed value and publishes it in the policy
 * set's context. PrepareInput works in a fixed order: type, default, given value, the type's own
 * defaults, conversion, null check, sensitive mark. An error at any step returns the invalid value
 * that the result starts with. Execute prepares a value only when the evaluation brings an input
 * of that name or the stored value is invalid; otherwise it reuses the stored one.
 */
#include "policy/runtime/input_expression.h"

#include "policy/diagnostics/builder.h"
#include "policy/lang/sensitive.h"
#include "policy/runtime/span_attrs.h"
#include "value/convert.h"
#include "value/value.h"
#include "vyr/ext/typeexpr/type_constraint.h"

namespace ovpolicy::policy::runtime {

using types::EvaluateResult;

vyr::ValueResult InputExpression::PrepareInput(const lang::Input* given) const {
  vyr::ValueResult out{InvalidValue(), {}};
  const std::string addr = Address.String();

  value::ValueType type = value::ValueType::Dynamic();
  vyr::ext::typeexpr::DefaultsPtr defaults;
  if (Type) {
    vyr::ext::typeexpr::TypeConstraintResult tc =
        vyr::ext::typeexpr::TypeConstraintWithDefaults(*Type);
    // Copied before the error check, so warnings from a usable type still reach the caller.
    out.Diags.Extend(tc.Diags);
    if (tc.Diags.HasErrors()) return out;
    type = std::move(tc.Type);
    defaults = std::move(tc.Defaults);
  }

  // With neither a default nor a given value this null survives to the null check, which only a
  // nullable input passes.
  value::TypedValue v = value::NullVal(type);
  if (Default) {
    vyr::ValueResult d = Default->Value(nullptr);
    out.Diags.Extend(d.Diags);
    // A default that fails to evaluate fails the input even when a value was given, because the
    // given value is looked at only afterwards.
    if (d.Diags.HasErrors()) return out;
    v = std::move(d.Value);
  }

  if (given != nullptr) {
    vyr::ValueResult g = given->Resolve(Address.Input.Name, type);
    out.Diags.Extend(g.Diags);
    if (g.Diags.HasErrors()) return out;
    // Replaces the default outright, even with null: a null given to a non-nullable input whose
    // default is "a" ends in the null error, not in "a".
    v = std::move(g.Value);
  }

  // Runs before the conversion so that whatever is filled in gets converted too. Null is skipped
  // and stays null for the check below.
  if (defaults && !v.IsNull()) v = defaults->Apply(v);

  auto converted = value::Convert(v, type);
  if (!converted) {
    out.Diags.Append(diagnostics::Error("Invalid input value")
                         .WithDetailf("The value for input %q is not of the expected type: %s.",
                                      addr, converted.error().Text())
                         .WithSubject(Range)
                         .WithPolicySetInfo(&Address.File)
                         .Build());
    return out;
  }
  v = std::move(*converted);

  if (v.IsNull() && !Nullable) {
    out.Diags.Append(
        diagnostics::Error("Null input value")
            .WithDetailf("The value for input %q is null, but the input is not marked as nullable.",
                         addr)
            .WithSubject(Range)
            .WithPolicySetInfo(&Address.File)
            .Build());
    return out;
  }

  if (Sensitive) v = v.Mark(lang::Sensitive());
  out.Value = std::move(v);
  return out;
}

std::optional<errors::Error> InputExpression::Execute(const trace::Context& ctx,
                                                      const EvalNodeData& data) const {
  FileDataResult file = data->GetFileData(ctx, Address.File.PolicySetDirPath);
  vyr::Diagnostics diags = std::move(file.Diags);

  value::TypedValue v;
  auto prepare = [&](const lang::Input* in) {
    vyr::ValueResult r = PrepareInput(in);
    for (const vyr::DiagnosticPtr& d : r.Diags) {
      diagnostics::ForDiagnostic(d)
          .WithEvaluateResult(EvaluateResult::Error)
          .WithPolicySetInfo(&Address.File);
    }
    diags.Extend(r.Diags);
    return std::move(r.Value);
  };
  if (auto given = data->GetInput(Address.Input.Name)) {
    v = prepare(given.get());
  } else if (IsInvalid(Value)) {
    // Preparing again without an input reports the failure in this evaluation's diagnostics.
    v = prepare(nullptr);
  } else {
    v = Value;
    // Marks the local copy; the node is shared between threads and must not change.
    if (Sensitive && !v.HasMark(lang::Sensitive())) v = v.Mark(lang::Sensitive());
  }

  data->AppendFileDiagnostics(diags);
  // Runs after a failure too, so the reference then exists and holds the invalid value.
  file.Data->GetContext().SetReference(Address.Input, std::move(v));
  return std::nullopt;
}

std::vector<trace::Attribute> InputExpression::SpanAttributes() const {
  std::vector<trace::Attribute> out{{"policy.node.address", Address.String()},
                                    {"policy.node.kind.short", std::string("input")},
                                    {"policy.input.name", Address.Input.Name},
                                    {"policy.input.nullable", Nullable},
                                    {"policy.input.sensitive", Sensitive}};
  if (Type) {
    auto a = SourceLocationAttrs("policy.input.type.source", Type->Range());
    out.insert(out.end(), a.begin(), a.end());
  }
  if (Default) {
    auto a = SourceLocationAttrs("policy.input.default.source", Default->Range());
    out.insert(out.end(), a.begin(), a.end());
  }
  return out;
}

}  // namespace ovpolicy::policy::runtime
