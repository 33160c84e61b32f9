#include "policy/runtime/context.h"

#include <vector>

#include "errors/fatal.h"
#include "policy/diagnostics/builder.h"
#include "policy/runtime/addrs/reference.h"
#include "value/convert.h"
#include "value/value.h"

namespace ovpolicy::policy::runtime {
namespace {

using types::EvaluateResult;

// Tags every diagnostic with the result error, then with the policy-set info of `file`.
vyr::Diagnostics Tagged(vyr::Diagnostics diags, const framework::File* file) {
  for (const vyr::DiagnosticPtr& d : diags) {
    diagnostics::ForDiagnostic(d).WithEvaluateResult(EvaluateResult::Error).WithPolicySetInfo(file);
  }
  return diags;
}

value::TypedValue ObjectOf(std::vector<std::pair<std::string, value::TypedValue>> attrs) {
  if (attrs.empty()) return value::EmptyObjectVal();
  auto obj = value::ObjectVal(std::move(attrs));
  // Only depth can fail, and the values came out of evaluations that already bounded it.
  if (!obj) errors::Fatal("reference values nested too deeply");
  return *obj;
}

// The evaluation context of the target's values and the context's function table (shared
// rather than copied): what every evaluation of one context sees the same.
std::shared_ptr<const vyr::EvalContext> TargetScope(const Context& target) {
  auto ctx = vyr::EvalContext::New(vyr::EvalContext::VariableMap{},
                                   vyr::FunctionSlot::Shared(target.Functions()));
  auto& vars = *ctx->Variables;
  vars.emplace("meta", target.Meta());
  vars.emplace("attrs", target.Attrs());
  vars.emplace("prior_attrs",
               IsInvalid(target.PriorAttrs()) ? value::EmptyObjectVal() : target.PriorAttrs());
  return ctx;
}

// The evaluation context of one evaluation: `local` and `input` in a child of `targetScope`,
// which holds the function table too (a failed call's diagnostic reads its own context's). No
// name within two edits of "attrs" is within two of "input" or "local", so a suggestion for an
// unknown variable names the candidate it would name with all five in one map.
std::shared_ptr<const vyr::EvalContext> EvaluationScope(
    value::TypedValue locals, value::TypedValue inputs,
    const std::shared_ptr<const vyr::EvalContext>& targetScope) {
  std::shared_ptr<vyr::EvalContext> ctx = targetScope->NewChild();
  ctx->Functions = targetScope->Functions;
  auto& vars = ctx->Variables.emplace();
  vars.emplace("local", std::move(locals));
  vars.emplace("input", std::move(inputs));
  return ctx;
}

}  // namespace

Context::Context(Init init) : init_(std::move(init)) {
  if (!init_.Functions) init_.Functions = std::make_shared<const vyr::EvalContext::FunctionMap>();
  targetCtx_ = TargetScope(*this);
  plainCtx_ = EvaluationScope(value::EmptyObjectVal(), value::EmptyObjectVal(), targetCtx_);
}

Context::Context(Init init, const Context& same)
    : init_(std::move(init)), targetCtx_(same.targetCtx_), plainCtx_(same.plainCtx_) {}

std::shared_ptr<Context> Context::NewPolicyScopedContext(
    const std::shared_ptr<const Context>& parent) {
  Init init = parent->init_;
  init.Parent = parent;
  // The same table and target values: the evaluation contexts of the parent serve as they are.
  return std::make_shared<Context>(std::move(init), *parent);
}

void Context::SetReference(const addrs::Referenceable& ref, value::TypedValue v) {
  sync::WriterMutexLock lock(mu_);
  references_[ReferenceKey::Of(ref)] = std::move(v);
}

std::pair<value::TypedValue, bool> Context::GetReference(const addrs::Referenceable& ref) const {
  return GetReference(ReferenceKey::Of(ref));
}

std::pair<value::TypedValue, bool> Context::GetReference(const ReferenceKey& key) const {
  return GetReferenceLocked(key);
}

std::pair<value::TypedValue, bool> Context::GetReferenceLocked(const ReferenceKey& key) const {
  // The read lock stays held while the parent is asked: locks go child first, then parent.
  sync::ReaderMutexLock lock(mu_);
  if (auto it = references_.find(key); it != references_.end()) return {it->second, true};
  if (init_.Parent) return init_.Parent->GetReferenceLocked(key);
  return {InvalidValue(), false};
}

ExpressionResult Context::EvaluateExpression(const vyr::ExpressionPtr& expr,
                                             const value::ValueType& want) const {
  return EvaluateExpression(ExpressionRefs(expr), want);
}

ExpressionResult Context::EvaluateExpression(const ExpressionRefs& refs,
                                             const value::ValueType& want) const {
  const vyr::ExpressionPtr& expr = refs.Expr();
  ExpressionResult out;
  out.Value = InvalidValue();
  std::vector<std::pair<std::string, value::TypedValue>> locals;
  std::vector<std::pair<std::string, value::TypedValue>> inputs;
  vyr::Diagnostics diags;

  for (const ParsedVariable& parsed : refs.Parsed()) {
    // Copies: the diagnostics are tagged below.
    if (!parsed.Diags.empty()) diags.Extend(parsed.Diags.Clone());
    if (!parsed.Reference) continue;
    const addrs::Reference& ref = *parsed.Reference;
    const ReferenceKey& key = *parsed.Key;
    if (key.Kind != ReferenceKind::Input && key.Kind != ReferenceKind::Local) continue;
    auto [v, found] = GetReference(key);
    if (found && IsInvalid(v)) {
      // The referenced input or local failed and reported that already.
      out.Diags = Tagged(std::move(diags), init_.File.get());
      return out;
    }
    if (!found) {
      diags.Append(diagnostics::Error("Invalid reference")
                       .WithDetailf("Reference %s does not exist.", ref.Referenceable->String())
                       .WithSubject(ref.Source)
                       .WithEvaluateResult(EvaluateResult::Error)
                       .Build());
      continue;
    }
    auto& into = key.Kind == ReferenceKind::Input ? inputs : locals;
    into.emplace_back(key.Name, std::move(v));
  }
  if (diags.HasErrors()) {
    out.Diags = Tagged(std::move(diags), init_.File.get());
    return out;
  }

  vyr::EvalContextPtr evalCtx =
      locals.empty() && inputs.empty()
          ? plainCtx_
          : EvaluationScope(ObjectOf(std::move(locals)), ObjectOf(std::move(inputs)), targetCtx_);

  vyr::ValueResult evaluated = expr->Value(evalCtx.get());
  // The expression's diagnostics may be shared with other evaluations of it: tag copies.
  diags.Extend(evaluated.Diags.Clone());
  if (evaluated.Diags.HasErrors()) {
    out.Diags = Tagged(std::move(diags), init_.File.get());
    return out;
  }

  auto [unmarked, marks] = evaluated.Value.UnmarkDeep();
  value::TypedValue converted = std::move(unmarked);
  if (!want.IsDynamic()) {
    auto conv = value::Convert(converted, want);
    if (!conv) {
      diags.Append(diagnostics::Error("Unable to evaluate expression")
                       .WithDetailf("Expression evaluation failed: %s", conv.error().Text())
                       .WithSubject(expr->Range())
                       .WithExpression(expr, evalCtx)
                       .WithEvaluateResult(EvaluateResult::Error)
                       .Build());
      out.EvalContext = std::move(evalCtx);
      out.Diags = Tagged(std::move(diags), init_.File.get());
      return out;
    }
    converted = std::move(*conv);
  }
  out.Value = marks.empty() ? std::move(converted) : converted.WithMarks(marks);
  out.EvalContext = std::move(evalCtx);
  out.Diags = Tagged(std::move(diags), init_.File.get());
  return out;
}

std::string Context::FilePath() const { return init_.File ? init_.File->Path : std::string(); }

std::string Context::FileName() const { return init_.File ? init_.File->Name : std::string(); }

std::shared_ptr<const vyr::File> Context::FileContent() const {
  return init_.File ? init_.File->Content : nullptr;
}

}  // namespace ovpolicy::policy::runtime
