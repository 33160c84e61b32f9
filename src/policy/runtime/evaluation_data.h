// The state of one policy evaluation, shared by every node of its walk.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "policy/lang/callbacks.h"
#include "policy/lang/host_scope.h"
#include "policy/lang/input.h"
#include "policy/plugins/function.h"
#include "policy/plugins/launcher.h"
#include "policy/plugins/plugin.h"
#include "policy/runtime/context.h"
#include "policy/runtime/detail_store.h"
#include "policy/runtime/framework/graph/graph.h"
#include "sync/light_mutex.h"
#include "trace/context.h"
#include "value/type.h"
#include "value/typed_value.h"
#include "vyr/diagnostic.h"

// Thread-safety: an EvaluationData is safe from any thread of its walk: one mutex guards the files,
// the plugins and the file diagnostics (the first set's record is published once, atomically);
// CloseWithDetails runs once, after the walk.
namespace ovpolicy::policy::runtime {

class PolicyScope;

class EvaluationData;

/// The node data of an evaluation's graph: the evaluation's record, owned by the caller of
/// the walk.
using EvalNodeData = EvaluationData*;
/// The graph of one evaluation.
using EvalGraph = framework::graph::Graph<EvalNodeData>;

/// Inputs by name, as callers hand them in.
using InputMap = std::map<std::string, std::shared_ptr<const lang::Input>, std::less<>>;
/// Running plugins by name.
using PluginMap = std::map<std::string, plugins::PluginPtr, std::less<>>;
/// Per policy-set directory, each declared plugin's source text by plugin name.
using PluginSources =
    std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>;
/// Per policy-set directory and plugin name, the functions the plugin listed.
using PluginFunctions =
    std::map<std::string, std::map<std::string, plugins::FunctionMap, std::less<>>, std::less<>>;

/// What `NewEvaluationData` is given. The engine's evaluate operations fill it.
struct EvaluationOptions {
  /// Cancellation and tracing of the evaluation, handed to host callbacks and plugin calls.
  trace::Context Ctx;
  /// The evaluation's own inputs, or none.
  std::shared_ptr<const InputMap> Inputs;
  /// The target.
  value::TypedValue Attrs;
  value::TypedValue Meta;
  /// The target's prior attributes; the invalid value becomes the empty object.
  value::TypedValue PriorAttrs;
  /// The host callbacks, which the caller keeps for the whole evaluation; null for none.
  const lang::Callbacks* Callbacks = nullptr;
  /// Plugins the caller runs and hands in; never stopped here.
  PluginMap ExternalPlugins;
  /// What the engine read of the policy sets' plugins (shared with other evaluations).
  std::shared_ptr<const PluginSources> Sources;
  std::shared_ptr<const PluginFunctions> Functions;
  /// Starts the plugins that are not handed in; null starts them as processes
  /// (`plugins::DefaultLauncher`).
  plugins::PluginLauncher* Launcher = nullptr;
  bool EvaluateUnknownFilters = false;
  bool EvaluateAllConditions = false;
  /// Applied to each policy's detail as its commit records it; null keeps them whole.
  DetailTrim TrimDetail = nullptr;
  /// Whether the policies keep the subgraphs (and their plans) made for this evaluation for
  /// the next ones; without, each is made for this evaluation alone and goes with its walk.
  bool KeepPolicyGraphs = true;
};

/// The data of one policy set within one evaluation: its context and the evaluation.
class FileEvaluationData {
 public:
  /// The data of a set with context `ctx`, belonging to `data`.
  FileEvaluationData(std::shared_ptr<Context> ctx, EvaluationData& data)
      : ctx_(std::move(ctx)), data_(&data) {}

  /// The set's context.
  Context& GetContext() const { return *ctx_; }
  /// The set's context, shared.
  const std::shared_ptr<Context>& ContextPtr() const { return ctx_; }
  /// The evaluation.
  EvaluationData& Data() const { return *data_; }

  /// `EvaluateExpression` of the set's context.
  ExpressionResult EvaluateExpression(const vyr::ExpressionPtr& expr,
                                      const value::ValueType& want) const {
    return ctx_->EvaluateExpression(expr, want);
  }
  /// The same for an expression whose references were found already.
  ExpressionResult EvaluateExpression(const ExpressionRefs& refs,
                                      const value::ValueType& want) const {
    return ctx_->EvaluateExpression(refs, want);
  }
  /// Appends `diags` to the evaluation's file diagnostics.
  void AppendDiagnostics(const vyr::Diagnostics& diags) const;

 private:
  std::shared_ptr<Context> ctx_;
  EvaluationData* data_;
};

/// What `GetFileData` gives: the set's data (never null) and the diagnostics of making it,
/// which only the first request of a set gets.
struct FileDataResult {
  FileEvaluationData* Data = nullptr;
  vyr::Diagnostics Diags;
};

/// The record of one evaluation. Made before the walk, handed to every node, ended once by
/// `CloseWithDetails` after the walk.
class EvaluationData {
 public:
  /// A new record; use `NewEvaluationData`.
  explicit EvaluationData(EvaluationOptions opts);
  EvaluationData(const EvaluationData&) = delete;
  EvaluationData& operator=(const EvaluationData&) = delete;
  ~EvaluationData();

  /// The evaluate option of that name.
  bool EvaluateUnknownFilters() const { return opts_.EvaluateUnknownFilters; }
  /// The evaluate option of that name.
  bool EvaluateAllConditions() const { return opts_.EvaluateAllConditions; }
  /// Whether the policies keep the subgraphs made for this evaluation (`KeepPolicyGraphs`).
  bool KeepsPolicyGraphs() const { return opts_.KeepPolicyGraphs; }
  /// The evaluation's context.
  const trace::Context& EvalCtx() const { return opts_.Ctx; }
  /// The detail store.
  PolicyDetailStore& Store() { return store_; }
  /// Binds this evaluation's context and host callbacks to the calling thread while the
  /// result lives: a node holds it while it evaluates, so the shared table's host rows serve
  /// this evaluation.
  lang::HostScope BindHost() const;

  /// The evaluation's input `name`, or null.
  std::shared_ptr<const lang::Input> GetInput(std::string_view name) const;

  /// The data of the policy set at `dir`, made on the first request: its function table of
  /// the "core::" functions and the functions of the plugins it declares (started here in
  /// name order unless handed in). The evaluation's mutex is held throughout, so concurrent
  /// first requests share one record and every plugin is started once.
  FileDataResult GetFileData(const trace::Context& ctx, std::string_view dir);

  /// Appends `diags` to the file diagnostics under the mutex; an empty list changes nothing.
  void AppendFileDiagnostics(const vyr::Diagnostics& diags);

  /// Keeps `scope` as this evaluation's scope of the policy whose identity is `policy`, for the
  /// nodes of a subgraph that every evaluation shares (`ScopeRef::ForPolicy`).
  void SetPolicyScope(const void* policy, std::shared_ptr<PolicyScope> scope);
  /// The scope kept for `policy`, or null.
  PolicyScope* PolicyScopeOf(const void* policy) const;
  /// Lets go of the scope kept for `policy` once its subgraph is done (its commit has run):
  /// what its nodes evaluated is not held to the end of the evaluation.
  void ReleasePolicyScope(const void* policy);

  /// Ends the evaluation: stops the plugins it started and returns every policy's detail, in
  /// order of absolute address, then the "system.file" detail when there are file
  /// diagnostics. Call once, after the walk.
  std::vector<PolicyEvaluationDetail> CloseWithDetails();

 private:
  // The running plugin `name` of the set at `dir`; the mutex is held.
  plugins::PluginPtr PluginLocked(const trace::Context& ctx, std::string_view dir,
                                  std::string_view name, std::string_view source,
                                  vyr::Diagnostics& diags) OV_REQUIRES(mu_);

  using Files = std::map<std::string, FileEvaluationData, std::less<>>;
  EvaluationOptions opts_;
  sync::LightMutex mu_;  // guards files_, activePlugins_ and fileDiagnostics_
  Files files_ OV_GUARDED_BY(mu_);
  // The first set's entry of `files_`, set once under the mutex when it is made: the sets
  // an evaluation reaches are mostly one, and their nodes find it here without the lock.
  std::atomic<Files::value_type*> firstFile_{nullptr};
  std::map<std::string, plugins::Plugins, std::less<>> activePlugins_ OV_GUARDED_BY(mu_);
  vyr::Diagnostics fileDiagnostics_ OV_GUARDED_BY(mu_);
  PolicyDetailStore store_;
  // The scope kept for `policy`, or null; the lock is held.
  std::shared_ptr<PolicyScope>* ScopeSlotLocked(const void* policy) OV_REQUIRES(scopesMu_);

  // The scopes kept for the policies whose subgraphs run: the first few in slots, found
  // without the lock (an evaluation mostly judges a target by a few policies), the rest by
  // policy under it. A slot's policy is set, under the lock, after its scope, and cleared
  // before the scope goes: a policy's slot is filled before any node of its subgraph runs and
  // emptied after the last, so a node that finds its policy there reads a scope nobody
  // changes.
  struct ScopeSlot {
    std::atomic<const void*> Policy{nullptr};  // null: the slot is free
    std::shared_ptr<PolicyScope> Scope;        // written under the lock only
  };
  static constexpr std::size_t kFewScopes = 4;
  mutable sync::LightMutex scopesMu_;  // guards the writers of fewScopes_, and manyScopes_
  std::array<ScopeSlot, kFewScopes> fewScopes_;
  std::unordered_map<const void*, std::shared_ptr<PolicyScope>> manyScopes_
      OV_GUARDED_BY(scopesMu_);
  bool closed_ = false;
};

/// A new evaluation record of `opts`.
std::unique_ptr<EvaluationData> NewEvaluationData(EvaluationOptions opts);

}  // namespace ovpolicy::policy::runtime
