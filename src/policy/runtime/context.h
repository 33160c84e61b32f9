// The evaluation context of the policy runtime: the values inputs and locals took in one
// evaluation, the function table and the target, and the one way policy expressions evaluate.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "policy/runtime/addrs/referenceable.h"
#include "policy/runtime/expression_refs.h"
#include "policy/runtime/framework/file.h"
#include "sync/light_mutex.h"
#include "sync/mutex.h"
#include "value/type.h"
#include "value/typed_value.h"
#include "vyr/body.h"
#include "vyr/diagnostic.h"
#include "vyr/eval_context.h"
#include "vyr/expression.h"

// Thread-safety: a Context is safe from any thread: one shared mutex guards the writers of the
// references set during the walk (the first few are published atomically and read without it),
// another the writers of the evaluation contexts kept for reuse (published the same way); the
// rest is fixed once made.
namespace ovpolicy::policy::runtime {

/// The invalid value: the mark of a failed evaluation, a `TypedValue` with neither type nor
/// content. Test for it (`IsInvalid`) before testing a value for null or unknown: the value
/// library counts it as known and null.
inline value::TypedValue InvalidValue() { return value::TypedValue(); }
/// Reports whether `v` is the invalid value.
inline bool IsInvalid(const value::TypedValue& v) { return v.IsNoValue(); }

/// A shared function table.
using FunctionTable = std::shared_ptr<const vyr::EvalContext::FunctionMap>;

/// What `EvaluateExpression` gives: the value (the invalid value on failure), the evaluation
/// context that was used (none when evaluation did not get that far) and diagnostics.
struct ExpressionResult {
  value::TypedValue Value;
  vyr::EvalContextPtr EvalContext;
  vyr::Diagnostics Diags;
};

/// One table of reference values with an optional parent, plus the function table, the file
/// record and the target. Always owned by `std::shared_ptr`. `SetReference` and
/// `GetReference` may be called from many threads at once; everything else is fixed when the
/// context is made.
class Context {
 public:
  /// What a context is made of.
  struct Init {
    std::shared_ptr<const Context> Parent;
    FunctionTable Functions;
    std::shared_ptr<const framework::File> File;
    value::TypedValue Attrs;
    value::TypedValue Meta;
    value::TypedValue PriorAttrs;
  };

  /// A context made of `init`, with an empty reference table.
  explicit Context(Init init);
  /// A context made of `init`, whose function table and target values must be those of
  /// `same`: it shares the evaluation contexts of `same` instead of making its own.
  Context(Init init, const Context& same);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  /// A new context whose parent is `parent`, with the same functions, file and target and an
  /// empty table: the context of one policy's own locals.
  static std::shared_ptr<Context> NewPolicyScopedContext(
      const std::shared_ptr<const Context>& parent);
  /// What `NewPolicyScopedContext` makes, made in place (for an owner that holds it with what
  /// it serves, in one allocation).
  explicit Context(const std::shared_ptr<const Context>& parent);

  /// Stores `v` for `ref`, replacing an earlier value, under the write lock.
  void SetReference(const addrs::Referenceable& ref, value::TypedValue v);
  /// The value of `ref` and true from this context or, failing that, its ancestors (the read
  /// lock is held while the parent is asked), or the invalid value and false.
  std::pair<value::TypedValue, bool> GetReference(const addrs::Referenceable& ref) const;
  /// The same by key.
  std::pair<value::TypedValue, bool> GetReference(const ReferenceKey& key) const;

  /// Evaluates `expr` with the inputs and locals it refers to and converts the result to
  /// `want` (the dynamic type accepts any value). Never fails the caller: a failure gives the
  /// invalid value and diagnostics, every one tagged with the result error and, newest, with
  /// the policy-set information of the context's file. A value that carried marks anywhere
  /// comes back with those marks on its top level.
  ExpressionResult EvaluateExpression(const vyr::ExpressionPtr& expr,
                                      const value::ValueType& want) const;
  /// The same for an expression whose references were found already.
  ExpressionResult EvaluateExpression(const ExpressionRefs& refs,
                                      const value::ValueType& want) const;

  /// The file record, or null.
  const framework::File* File() const { return Root().init_.File.get(); }
  /// The file's path, or empty.
  std::string FilePath() const;
  /// The file's name, or empty.
  std::string FileName() const;
  /// The file's parsed content, or null.
  std::shared_ptr<const vyr::File> FileContent() const;

  /// The parent context, or null.
  const std::shared_ptr<const Context>& Parent() const { return init_.Parent; }
  /// The function table (never null).
  const FunctionTable& Functions() const { return Root().init_.Functions; }
  /// The target's attributes.
  const value::TypedValue& Attrs() const { return Root().init_.Attrs; }
  /// The target's metadata.
  const value::TypedValue& Meta() const { return Root().init_.Meta; }
  /// The target's prior attributes.
  const value::TypedValue& PriorAttrs() const { return Root().init_.PriorAttrs; }

 private:
  /// Reference values by name, in name order without repeats.
  using NamedValues = std::vector<std::pair<std::string, value::TypedValue>>;
  /// One object an evaluation context binds: the invalid value when it leaves the name to the
  /// target's context, and the values of a small one in the order of its attributes (what a
  /// later evaluation compares with, without searching the object).
  struct Bound {
    static constexpr std::size_t kFew = 4;
    value::TypedValue Obj;
    std::array<value::TypedValue, kFew> Few;
  };
  /// An evaluation context made for one set of `local` and `input` values.
  struct Scope {
    Bound Locals;
    Bound Inputs;
    std::shared_ptr<const vyr::EvalContext> Ctx;
  };
  /// At most this many evaluation contexts are kept: the expressions of one node (a condition
  /// and its messages) mostly read the same references.
  static constexpr std::size_t kKeptScopes = 4;

  // The object of `values` (sorted, without repeats) as a scope binds it.
  static Bound BoundOf(const NamedValues& values);
  // Whether `bound` holds exactly the names of `values` (sorted), with the very same values.
  static bool SameValues(const Bound& bound, const NamedValues& values);

  std::pair<value::TypedValue, bool> GetReferenceLocked(ReferenceKind kind,
                                                        std::string_view name) const;
  // The evaluation context of `locals` and `inputs` (in reference order, repeats allowed; both
  // are sorted here): one kept for the very same values, or a new one, kept while there is room.
  std::shared_ptr<const vyr::EvalContext> ScopeOf(NamedValues& locals, NamedValues& inputs) const
      OV_EXCLUDES(scopesMu_);

  // The context that holds the function table, the file, the target values and their
  // evaluation context: this one, or for a policy-scoped child its parent's root, which the
  // chain of parents keeps alive. A child holds only its parent of its own.
  const Context& Root() const { return *root_; }

  mutable sync::SharedMutex mu_;  // guards the writers of the references, and references_
  Init init_;                     // fixed once made; a child's has only its parent
  const Context* root_ = this;
  // The target's values, empty `local` and `input` objects and the function table, made once
  // per table of target values and read by the policy-scoped children through their root: the
  // context of an expression that refers to no input and no local, and the parent of every
  // other one's. Empty in a child.
  std::shared_ptr<const vyr::EvalContext> targetCtx_;
  // An order of keys that compares lengths before bytes: the map is only searched, never
  // listed, so any strict order serves, and this one settles most comparisons at once.
  struct KeyLess {
    using is_transparent = void;
    static ReferenceKeyView View(const ReferenceKey& k) { return ReferenceKeyView::Of(k); }
    static ReferenceKeyView View(ReferenceKeyView k) { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      const ReferenceKeyView x = View(a);
      const ReferenceKeyView y = View(b);
      if (x.Kind != y.Kind) return x.Kind < y.Kind;
      if (x.Name.size() != y.Name.size()) return x.Name.size() < y.Name.size();
      return x.Name.compare(y.Name) < 0;
    }
  };
  // The first few references in slots (a policy's own locals mostly), the rest, and a value
  // stored again, in the map. A slot is filled under the write lock and then published by
  // `fewCount_`; once published it never changes, so readers search the published ones
  // without the lock. The map holds the newer value of a key in both.
  static constexpr std::size_t kFewReferences = 4;
  std::array<std::pair<ReferenceKey, value::TypedValue>, kFewReferences> fewReferences_;
  std::atomic<std::size_t> fewCount_{0};
  std::map<ReferenceKey, value::TypedValue, KeyLess> references_ OV_GUARDED_BY(mu_);
  // Set (under the write lock) once the map holds a value: a reader that finds it unset reads
  // the slots and asks the parent without taking the lock. A value is stored before the nodes
  // that read it run.
  std::atomic<bool> mapped_{false};
  mutable sync::LightMutex scopesMu_;  // guards the writers of scopes_
  // The kept evaluation contexts, in room for all of them reserved at the first: a kept one
  // never moves nor changes, so readers search the first `keptCount_` at `kept_` without the
  // lock.
  mutable std::vector<Scope> scopes_ OV_GUARDED_BY(scopesMu_);
  mutable std::atomic<const Scope*> kept_{nullptr};
  mutable std::atomic<std::size_t> keptCount_{0};
};

/// A shared context.
using ContextPtr = std::shared_ptr<const Context>;

}  // namespace ovpolicy::policy::runtime
