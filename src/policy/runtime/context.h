// The evaluation context of the policy runtime: the values inputs and locals took in one
// evaluation, the function table and the target, and the one way policy expressions evaluate.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "policy/runtime/addrs/referenceable.h"
#include "policy/runtime/expression_refs.h"
#include "policy/runtime/framework/file.h"
#include "sync/mutex.h"
#include "value/type.h"
#include "value/typed_value.h"
#include "vyr/body.h"
#include "vyr/diagnostic.h"
#include "vyr/eval_context.h"
#include "vyr/expression.h"

// Thread-safety: a Context is safe from any thread: one shared mutex guards the references set
// during the walk, another the evaluation contexts kept for reuse; the rest is fixed once made.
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
  const framework::File* File() const { return init_.File.get(); }
  /// The file's path, or empty.
  std::string FilePath() const;
  /// The file's name, or empty.
  std::string FileName() const;
  /// The file's parsed content, or null.
  std::shared_ptr<const vyr::File> FileContent() const;

  /// The parent context, or null.
  const std::shared_ptr<const Context>& Parent() const { return init_.Parent; }
  /// The function table (never null).
  const FunctionTable& Functions() const { return init_.Functions; }
  /// The target's attributes.
  const value::TypedValue& Attrs() const { return init_.Attrs; }
  /// The target's metadata.
  const value::TypedValue& Meta() const { return init_.Meta; }
  /// The target's prior attributes.
  const value::TypedValue& PriorAttrs() const { return init_.PriorAttrs; }

 private:
  /// Reference values by name, in name order without repeats.
  using NamedValues = std::vector<std::pair<std::string, value::TypedValue>>;
  /// An evaluation context made for one set of `local` and `input` values.
  struct Scope {
    NamedValues Locals;
    NamedValues Inputs;
    std::shared_ptr<const vyr::EvalContext> Ctx;
  };
  /// At most this many evaluation contexts are kept: the expressions of one node (a condition
  /// and its messages) mostly read the same references.
  static constexpr std::size_t kKeptScopes = 4;

  std::pair<value::TypedValue, bool> GetReferenceLocked(const ReferenceKey& key) const;
  // The evaluation context of `locals` and `inputs` (in reference order, repeats allowed; both
  // are sorted here): one kept for the very same values, or a new one, kept while there is room.
  std::shared_ptr<const vyr::EvalContext> ScopeOf(NamedValues& locals, NamedValues& inputs) const
      OV_EXCLUDES(scopesMu_);

  mutable sync::SharedMutex mu_;  // guards references_
  Init init_;                     // fixed once made
  // The target's values and the function table, made once per table of target values and
  // shared by the policy-scoped children: the parent of every evaluation's context.
  std::shared_ptr<const vyr::EvalContext> targetCtx_;
  // The evaluation context of an expression that refers to no input and no local: empty
  // `local` and `input` objects over `targetCtx_`, shared by every such evaluation.
  std::shared_ptr<const vyr::EvalContext> plainCtx_;
  std::map<ReferenceKey, value::TypedValue> references_ OV_GUARDED_BY(mu_);
  mutable sync::Mutex scopesMu_;  // guards scopes_
  mutable std::vector<Scope> scopes_ OV_GUARDED_BY(scopesMu_);
};

/// A shared context.
using ContextPtr = std::shared_ptr<const Context>;

}  // namespace ovpolicy::policy::runtime
