// Evaluation contexts: the variables and functions an expression may refer to, and their nesting.
#pragma once

// Thread-safety: fill the maps before sharing; then immutable; safe to share.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "value/function.h"
#include "value/typed_value.h"
#include "vyr/function_slot.h"

namespace ovpolicy::vyr {

class Expression;

/// Variables and functions by name, plus an optional parent context. A name is taken from the
/// nearest context (this one first) whose map holds it.
///
/// An absent map and an empty map differ: an absent `Variables` map says nothing about
/// variables and lookups pass through to the parent; a present map, even an empty one, means
/// variables are allowed here. The same holds for `Functions`.
///
/// Contexts are always owned by `std::shared_ptr` (make them with `New` or `NewChild`), so a
/// diagnostic can keep the context it was reported in (`shared_from_this()`), and a child keeps
/// its parent alive. The owner fills the maps before the context is shared; afterwards a context
/// is only read, and any number of threads may read one context (and its parents) at once:
/// any number of threads may evaluate any trees with one shared context. What an evaluation
/// binds (a `for` expression's names, a splat's current element) goes into a scope of its own
/// (`NewScope`), which it rebinds per element and never shares; what is kept beyond the
/// evaluation takes `Share()`, never `shared_from_this()`.
///
/// The maps are ordered by key, so every walk over names (suggestions included) is
/// deterministic: nearest context first, byte order within one context.
class EvalContext : public std::enable_shared_from_this<EvalContext> {
 public:
  /// Variables by name.
  using VariableMap = std::map<std::string, value::TypedValue, std::less<>>;
  /// A function of the function framework.
  using FunctionPtr = std::shared_ptr<const value::Function>;
  /// Functions by full name, namespace included (for instance "core::try").
  using FunctionMap = vyr::FunctionMap;

  /// The variables this context defines; absent means "no opinion, ask the parent".
  std::optional<VariableMap> Variables;
  /// The functions this context defines; absent means "no opinion, ask the parent". Contexts
  /// may share one map (`FunctionSlot::Shared`).
  FunctionSlot Functions;

 private:
  struct Private {};

 public:
  /// Makes a top context with both maps absent.
  static std::shared_ptr<EvalContext> New();
  /// Makes a top context with the given maps.
  static std::shared_ptr<EvalContext> New(std::optional<VariableMap> variables,
                                          FunctionSlot functions = std::nullopt);

  /// Use `New` or `NewChild`.
  EvalContext(Private, std::shared_ptr<const EvalContext> parent,
              std::optional<VariableMap> variables, FunctionSlot functions);
  EvalContext(const EvalContext&) = delete;
  EvalContext& operator=(const EvalContext&) = delete;
  /// Releases the parent with `ReleaseIteratively`, so a chain of any length is freed without
  /// recursing, whichever thread drops the last reference to any part of it.
  ~EvalContext();

  /// Makes a context with both maps absent whose parent is this one.
  std::shared_ptr<EvalContext> NewChild() const;
  /// Makes a context with both maps absent whose parent is `parent` (none when null) and which
  /// binds `value` to `placeholder`: an expression that stands for a value the evaluation around
  /// it supplies (a splat's current element) rather than for a name.
  static std::shared_ptr<EvalContext> NewPlaceholderChild(const EvalContext* parent,
                                                          const Expression& placeholder,
                                                          value::TypedValue value);
  /// Makes a scope: a context with both maps absent whose parent is `parent` (none when null),
  /// which one evaluation rebinds element by element (a `for` expression's names through
  /// `Variables` and `Rebound`, a splat's current element through `BindPlaceholder`) instead of
  /// making a context per element. A scope belongs to the evaluation call that made it: never
  /// share it between threads and never keep it; `Share` hands out a copy as it is bound.
  static std::shared_ptr<EvalContext> NewScope(const EvalContext* parent);
  /// For a scope: binds `value` to `placeholder` in place of what it bound before.
  void BindPlaceholder(const Expression& placeholder, value::TypedValue value);
  /// For a scope: tells it that `Variables` has changed since the last `Share`.
  void Rebound() { snapshot_.reset(); }
  /// The context to keep beyond the current evaluation (in a diagnostic, a closure): this one,
  /// or for a scope a copy of it as bound now, whose parents are copies too as far as they are
  /// scopes (the same copy until the scope is bound anew).
  std::shared_ptr<const EvalContext> Share() const;
  /// The parent, or null for a top context.
  const std::shared_ptr<const EvalContext>& Parent() const { return parent_; }

  /// The nearest context, this one first, whose `Variables` map is present; null when no
  /// context of the chain allows variables.
  const EvalContext* NearestWithVariables() const;
  /// The nearest context, this one first, whose `Functions` map is present; null when no
  /// context of the chain allows function calls. An unknown function's suggestions and
  /// namespace check read this context's map, so a call inside a `for` expression (whose child
  /// context has no function map) is checked against the functions that are in scope there.
  const EvalContext* NearestWithFunctions() const;

  /// The value of variable `name` from the nearest context whose map holds it, or null. A
  /// context's map is searched for `name` as given and then for its NFC form.
  const value::TypedValue* LookupVariable(std::string_view name) const;
  /// The function `name` (matched exactly, namespace included) from the nearest context whose
  /// map holds it, or null.
  FunctionPtr LookupFunction(std::string_view name) const;
  /// As `LookupFunction`, without a reference of its own: where the nearest map holding `name`
  /// keeps the function (valid while this context lives), or null.
  const FunctionPtr* FindFunction(std::string_view name) const;
  /// The value bound to `placeholder` (by identity) by the nearest context, this one first,
  /// that binds it, or null.
  const value::TypedValue* LookupPlaceholder(const Expression& placeholder) const;

  /// Every variable name of every context, nearest context first, byte order within one
  /// context: the candidates for an "Unknown variable" suggestion.
  std::vector<std::string> VariableCandidates() const;
  /// The names in the map of `NearestWithFunctions()`, in byte order (empty when there is
  /// none): the candidates for a "Call to unknown function" suggestion.
  std::vector<std::string> FunctionCandidates() const;

 private:
  // `LookupVariable` for a name that NFC may change: each map is searched for the name as
  // given, then for its NFC form.
  const value::TypedValue* LookupVariableOrNormal(std::string_view name) const;

  std::shared_ptr<const EvalContext> parent_;
  // The placeholder this context binds (none when null) and its value.
  const Expression* placeholder_ = nullptr;
  value::TypedValue placeholderValue_;
  // Whether this is a scope, and the copy `Share` handed out since it was last bound.
  bool scope_ = false;
  mutable std::shared_ptr<const EvalContext> snapshot_;
};

/// A shared, read-only evaluation context.
using EvalContextPtr = std::shared_ptr<const EvalContext>;

}  // namespace ovpolicy::vyr
