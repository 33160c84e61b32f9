#include "policy/runtime/context.h"

#include <algorithm>
#include <vector>

#include "errors/fatal.h"
#include "policy/diagnostics/builder.h"
#include "policy/lang/functions.h"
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
  // The process's table is searched by its index.
  const std::shared_ptr<const vyr::IndexedFunctionMap>& shared = lang::SharedIndexedFunctions();
  vyr::FunctionSlot functions = target.Functions().get() == &shared->Map()
                                    ? vyr::FunctionSlot::Shared(shared)
                                    : vyr::FunctionSlot::Shared(target.Functions());
  auto ctx = vyr::EvalContext::New(vyr::EvalContext::VariableMap{}, std::move(functions));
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

// Sorts `values` by name and drops repeats, the last of equal names staying (as an object
// keeps it). In place, and a few by insertion: an expression mostly reads few names.
void SortUnique(std::vector<std::pair<std::string, value::TypedValue>>& values) {
  constexpr std::size_t kFew = 16;
  if (values.size() < 2) return;
  if (values.size() > kFew) {
    std::stable_sort(values.begin(), values.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  } else {
    for (std::size_t i = 1; i < values.size(); ++i) {
      for (std::size_t j = i; j > 0 && values[j].first < values[j - 1].first; --j) {
        std::swap(values[j], values[j - 1]);
      }
    }
  }
  std::size_t kept = 1;
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (values[i].first == values[kept - 1].first) {
      values[kept - 1].second = std::move(values[i].second);
    } else {
      if (kept != i) values[kept] = std::move(values[i]);
      ++kept;
    }
  }
  values.erase(values.begin() + static_cast<std::ptrdiff_t>(kept), values.end());
}

// Whether `a` and `b` hold the same names with the very same values.
bool SameValues(const std::vector<std::pair<std::string, value::TypedValue>>& a,
                const std::vector<std::pair<std::string, value::TypedValue>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].first != b[i].first || !a[i].second.IsSame(b[i].second)) return false;
  }
  return true;
}

// The values of the locals and inputs one evaluation reads, gathered per thread so that once
// warm the gathering allocates nothing: in use only until the evaluation context is found,
// then emptied (their room stays). Thread-safety: one per thread, never shared.
struct ReadValues {
  std::vector<std::pair<std::string, value::TypedValue>> Locals;
  std::vector<std::pair<std::string, value::TypedValue>> Inputs;
};
thread_local ReadValues readValues;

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
  ReadValues& read = readValues;
  NamedValues& locals = read.Locals;
  NamedValues& inputs = read.Inputs;
  locals.clear();
  inputs.clear();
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
      locals.clear();
      inputs.clear();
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
    locals.clear();
    inputs.clear();
    out.Diags = Tagged(std::move(diags), init_.File.get());
    return out;
  }

  vyr::EvalContextPtr evalCtx =
      locals.empty() && inputs.empty() ? plainCtx_ : ScopeOf(locals, inputs);
  locals.clear();
  inputs.clear();

  // A constant expression is evaluated until one evaluation gives no diagnostics; its value
  // serves every evaluation after that.
  vyr::ValueResult evaluated;
  if (const value::TypedValue* kept = refs.ConstantValue()) {
    evaluated.Value = *kept;
  } else {
    evaluated = expr->Value(evalCtx.get());
    if (refs.IsConstant() && evaluated.Diags.empty()) refs.KeepConstantValue(evaluated.Value);
  }
  // The expression's diagnostics may be shared with other evaluations of it: tag copies.
  diags.Extend(evaluated.Diags.Clone());
  if (evaluated.Diags.HasErrors()) {
    out.Diags = Tagged(std::move(diags), init_.File.get());
    return out;
  }

  auto [unmarked, marks] = evaluated.Value.UnmarkDeep();
  value::TypedValue converted = std::move(unmarked);
  if (!want.IsDynamic() && !value::ConvertsAsItIs(converted, want)) {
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

std::shared_ptr<const vyr::EvalContext> Context::ScopeOf(NamedValues& locals,
                                                         NamedValues& inputs) const {
  SortUnique(locals);
  SortUnique(inputs);
  {
    sync::MutexLock lock(scopesMu_);
    for (const Scope& kept : scopes_) {
      if (SameValues(kept.Locals, locals) && SameValues(kept.Inputs, inputs)) return kept.Ctx;
    }
  }
  // The objects are made of copies: the kept lists are what later evaluations compare with.
  std::shared_ptr<const vyr::EvalContext> ctx =
      EvaluationScope(ObjectOf(locals), ObjectOf(inputs), targetCtx_);
  sync::MutexLock lock(scopesMu_);
  if (scopes_.size() < kKeptScopes) scopes_.push_back(Scope{locals, inputs, ctx});
  return ctx;
}

std::string Context::FilePath() const { return init_.File ? init_.File->Path : std::string(); }

std::string Context::FileName() const { return init_.File ? init_.File->Name : std::string(); }

std::shared_ptr<const vyr::File> Context::FileContent() const {
  return init_.File ? init_.File->Content : nullptr;
}

}  // namespace ovpolicy::policy::runtime
