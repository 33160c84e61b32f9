#include "policy/runtime/context.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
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

// The variables of a target's evaluation context, each bound to the empty object: "attrs",
// "input", "local", "meta" and "prior_attrs", in that (name) order.
const vyr::EvalContext::VariableMap& TargetNames() {
  static const vyr::EvalContext::VariableMap names = [] {
    vyr::EvalContext::VariableMap out;
    for (const char* name : {"attrs", "input", "local", "meta", "prior_attrs"}) {
      out.emplace_hint(out.end(), name, value::EmptyObjectVal());
    }
    return out;
  }();
  return names;
}

// The evaluation context of the target's values and the context's function table (shared
// rather than copied): what every evaluation of one context sees the same. It holds empty
// `local` and `input` objects too, so an expression that reads neither is evaluated in it as it
// is. A child made for an expression's own locals or inputs binds only the one it reads; the
// other comes from here, the same empty object. No name within two edits of one of "attrs",
// "input" and "local" is within two of another, so a suggestion for an unknown variable names
// the same candidate whichever of the two contexts lists these three first.
std::shared_ptr<const vyr::EvalContext> TargetScope(const Context& target) {
  // The process's table is searched by its index.
  const std::shared_ptr<const vyr::IndexedFunctionMap>& shared = lang::SharedIndexedFunctions();
  vyr::FunctionSlot functions = target.Functions().get() == &shared->Map()
                                    ? vyr::FunctionSlot::Shared(shared)
                                    : vyr::FunctionSlot::Shared(target.Functions());
  // A copy of the names takes their tree as it is, without a search; the target's values
  // then go in place, in name order.
  auto ctx = vyr::EvalContext::New(TargetNames(), std::move(functions));
  auto it = ctx->Variables->begin();
  (it++)->second = target.Attrs();
  ++it;  // "input"
  ++it;  // "local"
  (it++)->second = target.Meta();
  if (!IsInvalid(target.PriorAttrs())) it->second = target.PriorAttrs();
  return ctx;
}

// The evaluation context of one evaluation that reads locals or inputs: a child of
// `targetScope` binding `local` to `locals` and `input` to `inputs`, each only when given (the
// other is the target scope's empty object). It holds the function table too: a failed call's
// diagnostic reads its own context's.
std::shared_ptr<const vyr::EvalContext> EvaluationScope(
    const value::TypedValue* locals, const value::TypedValue* inputs,
    const std::shared_ptr<const vyr::EvalContext>& targetScope) {
  std::shared_ptr<vyr::EvalContext> ctx = targetScope->NewChild();
  ctx->Functions = targetScope->Functions;
  auto& vars = ctx->Variables.emplace();
  if (inputs != nullptr) vars.emplace_hint(vars.end(), "input", *inputs);
  if (locals != nullptr) vars.emplace_hint(vars.end(), "local", *locals);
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

}  // namespace

// The object of `values` (sorted, without repeats) as a scope binds it; none for no values.
Context::Bound Context::BoundOf(const NamedValues& values) {
  Bound out;
  if (values.empty()) return out;
  out.Obj = ObjectOf(values);
  if (values.size() <= Bound::kFew) {
    for (std::size_t i = 0; i < values.size(); ++i) out.Few[i] = values[i].second;
  }
  return out;
}

// Whether `bound` holds exactly the names of `values` (sorted, without repeats), with the very
// same values.
bool Context::SameValues(const Bound& bound, const NamedValues& values) {
  if (IsInvalid(bound.Obj)) return values.empty();
  if (values.empty()) return false;
  const std::span<const value::Attribute> names = bound.Obj.Type().Attributes();
  if (names.size() != values.size()) return false;
  if (values.size() <= Bound::kFew) {
    // The object's names are the given ones in the same order, unless one was put in NFC: then
    // they differ here and the scope is made anew.
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (names[i].Name != values[i].first || !bound.Few[i].IsSame(values[i].second)) return false;
    }
    return true;
  }
  for (const auto& [name, v] : values) {
    const value::TypedValue* kept = bound.Obj.AttrInPlace(name);
    if (kept == nullptr || !kept->IsSame(v)) return false;
  }
  return true;
}

namespace {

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
}

Context::Context(Init init, const Context& same)
    : init_(std::move(init)), targetCtx_(same.Root().targetCtx_) {}

Context::Context(const std::shared_ptr<const Context>& parent)
    // The same table and target values, read through the root: the evaluation contexts of the
    // parent serve as they are.
    : root_(parent->root_) {
  init_.Parent = parent;
}

std::shared_ptr<Context> Context::NewPolicyScopedContext(
    const std::shared_ptr<const Context>& parent) {
  return std::make_shared<Context>(parent);
}

namespace {

// Whether `a` and `b` are the same key; lengths settle most comparisons.
bool SameKey(const ReferenceKey& a, ReferenceKind kind, std::string_view name) {
  return a.Kind == kind && a.Name.size() == name.size() &&
         std::char_traits<char>::compare(a.Name.data(), name.data(), name.size()) == 0;
}

}  // namespace

void Context::SetReference(const addrs::Referenceable& ref, value::TypedValue v) {
  ReferenceKey key = ReferenceKey::Of(ref);
  sync::WriterMutexLock lock(mu_);
  const std::size_t count = fewCount_.load(std::memory_order_relaxed);
  bool held = false;
  for (std::size_t i = 0; i < count && !held; ++i) {
    held = SameKey(fewReferences_[i].first, key.Kind, key.Name);
  }
  if (!held && count < kFewReferences && references_.empty()) {
    fewReferences_[count] = {std::move(key), std::move(v)};
    fewCount_.store(count + 1, std::memory_order_release);
    return;
  }
  // A published slot is never written again: the newer value goes to the map.
  references_[std::move(key)] = std::move(v);
  mapped_.store(true, std::memory_order_release);
}

std::pair<value::TypedValue, bool> Context::GetReference(const addrs::Referenceable& ref) const {
  return GetReferenceLocked(ref.Kind(), ref.Name);
}

std::pair<value::TypedValue, bool> Context::GetReference(const ReferenceKey& key) const {
  return GetReferenceLocked(key.Kind, key.Name);
}

std::pair<value::TypedValue, bool> Context::GetReferenceLocked(ReferenceKind kind,
                                                               std::string_view name) const {
  if (!mapped_.load(std::memory_order_acquire)) {
    const std::size_t count = fewCount_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
      if (SameKey(fewReferences_[i].first, kind, name)) return {fewReferences_[i].second, true};
    }
    if (init_.Parent) return init_.Parent->GetReferenceLocked(kind, name);
    return {InvalidValue(), false};
  }
  // The read lock stays held while the parent is asked: locks go child first, then parent.
  sync::ReaderMutexLock lock(mu_);
  if (auto it = references_.find(ReferenceKeyView{kind, name}); it != references_.end()) {
    return {it->second, true};
  }
  const std::size_t count = fewCount_.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < count; ++i) {
    if (SameKey(fewReferences_[i].first, kind, name)) return {fewReferences_[i].second, true};
  }
  if (init_.Parent) return init_.Parent->GetReferenceLocked(kind, name);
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
  // The thread's lists, reached at the first input or local read: an expression that reads
  // neither does without them.
  ReadValues* read = nullptr;
  auto emptied = [&read] {
    if (read == nullptr) return;
    read->Locals.clear();
    read->Inputs.clear();
  };
  vyr::Diagnostics diags;

  for (const ParsedVariable& parsed : refs.Parsed()) {
    // Copies: the diagnostics are tagged below.
    if (!parsed.Diags().empty()) diags.Extend(parsed.Diags().Clone());
    if (!parsed.IsReference()) continue;
    const addrs::Referenceable& target = parsed.Target();
    const ReferenceKind kind = target.Kind();
    if (kind != ReferenceKind::Input && kind != ReferenceKind::Local) continue;
    auto [v, found] = GetReferenceLocked(kind, target.Name);
    if (found && IsInvalid(v)) {
      // The referenced input or local failed and reported that already.
      emptied();
      out.Diags = Tagged(std::move(diags), File());
      return out;
    }
    if (!found) {
      diags.Append(diagnostics::Error("Invalid reference")
                       .WithDetailf("Reference %s does not exist.", target.String())
                       .WithSubject(parsed.Source())
                       .WithEvaluateResult(EvaluateResult::Error)
                       .Build());
      continue;
    }
    if (read == nullptr) {
      read = &readValues;
      emptied();
    }
    auto& into = kind == ReferenceKind::Input ? read->Inputs : read->Locals;
    into.emplace_back(target.Name, std::move(v));
  }
  if (diags.HasErrors()) {
    emptied();
    out.Diags = Tagged(std::move(diags), File());
    return out;
  }

  vyr::EvalContextPtr evalCtx =
      read == nullptr ? Root().targetCtx_ : ScopeOf(read->Locals, read->Inputs);
  emptied();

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
  if (!evaluated.Diags.empty()) diags.Extend(evaluated.Diags.Clone());
  if (evaluated.Diags.HasErrors()) {
    out.Diags = Tagged(std::move(diags), File());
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
      out.Diags = Tagged(std::move(diags), File());
      return out;
    }
    converted = std::move(*conv);
  }
  out.Value = marks.empty() ? std::move(converted) : converted.WithMarks(marks);
  out.EvalContext = std::move(evalCtx);
  // A clean evaluation, the most common, has nothing to tag.
  if (!diags.empty()) out.Diags = Tagged(std::move(diags), File());
  return out;
}

std::shared_ptr<const vyr::EvalContext> Context::ScopeOf(NamedValues& locals,
                                                         NamedValues& inputs) const {
  SortUnique(locals);
  SortUnique(inputs);
  if (const std::size_t count = keptCount_.load(std::memory_order_acquire); count != 0) {
    const Scope* kept = kept_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < count; ++i) {
      if (SameValues(kept[i].Locals, locals) && SameValues(kept[i].Inputs, inputs)) {
        return kept[i].Ctx;
      }
    }
  }
  // The objects are made of copies: the lists stay with the thread for the next evaluation.
  Scope made{BoundOf(locals), BoundOf(inputs), nullptr};
  made.Ctx = EvaluationScope(locals.empty() ? nullptr : &made.Locals.Obj,
                             inputs.empty() ? nullptr : &made.Inputs.Obj, Root().targetCtx_);
  std::shared_ptr<const vyr::EvalContext> ctx = made.Ctx;
  sync::LightMutexLock lock(scopesMu_);
  if (scopes_.size() < kKeptScopes) {
    if (scopes_.empty()) scopes_.reserve(kKeptScopes);
    scopes_.push_back(std::move(made));
    kept_.store(scopes_.data(), std::memory_order_relaxed);
    keptCount_.store(scopes_.size(), std::memory_order_release);
  }
  return ctx;
}

std::string Context::FilePath() const { return File() ? File()->Path : std::string(); }

std::string Context::FileName() const { return File() ? File()->Name : std::string(); }

std::shared_ptr<const vyr::File> Context::FileContent() const {
  return File() ? File()->Content : nullptr;
}

}  // namespace ovpolicy::policy::runtime
