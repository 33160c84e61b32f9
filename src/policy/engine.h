// The policy engine: built once from the policy files of one directory by `New`, then read by
// any number of concurrent evaluations.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "policy/configs/policy_files.h"
#include "policy/lang/callbacks.h"
#include "policy/plugins/launcher.h"
#include "policy/runtime/detail_store.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/framework/file.h"
#include "policy/runtime/framework/framework.h"
#include "policy/types/policy_type.h"
#include "trace/context.h"
#include "value/typed_value.h"
#include "vyr/diagnostic.h"
#include "vyr/expression.h"
#include "vyrlog/logger.h"

// Thread-safety: built by one thread; once built, an engine is read-only and safe to share between
// evaluations.
namespace ovpolicy::policy {

namespace runtime {
class PolicyNode;
}  // namespace runtime

class SliceLog;

/// Inputs by name, as callers hand them in.
using InputMap = runtime::InputMap;

/// The options of `New`; every field may stay empty.
struct EngineOpts {
  /// Inputs given for every policy set.
  std::shared_ptr<const InputMap> Inputs{};
  /// Running plugins the caller owns; listed by `New`, never started or stopped by it.
  runtime::PluginMap Plugins{};
  /// Policy-set directory to the inputs given for that set.
  std::map<std::string, std::shared_ptr<const InputMap>> PolicySetInputs{};
  /// Policy-set directory to the names of its inputs whose values are sensitive.
  std::map<std::string, std::vector<std::string>> PolicySetSensitiveVariables{};
  /// The logger; null writes nothing.
  vyrlog::LoggerPtr Logger{};
  /// Starts the plugins that policy sets declare, in `New` and in every evaluation; null
  /// starts them as processes (`plugins::DefaultLauncher`). Tests hand in fakes here.
  std::shared_ptr<plugins::PluginLauncher> Launcher{};
};

/// The options of one evaluation; every field may stay empty.
struct EvaluateOpts {
  /// Filters whose value is unknown are evaluated as passing.
  bool EvaluateUnknownFilters = false;
  /// Every enforce block is evaluated, also after one failed.
  bool EvaluateAllConditions = false;
  /// Running plugins the caller owns, used in place of starting one of that name.
  runtime::PluginMap Plugins{};
  /// The inputs of this evaluation.
  std::shared_ptr<const InputMap> Inputs{};
  /// Policy file paths or prefixes of them; when not empty, only the policies of matching files
  /// are evaluated.
  std::vector<std::string> Targets{};
  /// Applied to each policy's detail as soon as the policy is evaluated, for a caller that
  /// reads only part of the details; null returns them whole.
  runtime::DetailTrim TrimDetail = nullptr;
  /// Whether the policies' subgraphs made for this evaluation are kept for later ones; a caller
  /// that evaluates each policy about once lets them go with the evaluation.
  bool KeepPolicyGraphs = true;
  /// With a `SliceCount` above 1, only the policies of slice `SliceIndex` are evaluated: the
  /// selected policies in byte order of their keys, cut into `SliceCount` even runs. The
  /// policies' details of every slice, in slice order, are those of the whole evaluation; each
  /// slice also runs, and reports the file diagnostics of, what its own policies depend on.
  std::size_t SliceIndex = 0;
  std::size_t SliceCount = 1;
  /// Shared by the slices of one evaluation, so that it logs one entry, as it would uncut;
  /// null logs one per slice.
  std::shared_ptr<SliceLog> Slices{};
};

/// One policy's expressions, for a schema check.
struct PolicyExpressionSet {
  runtime::PolicyTarget Target;
  /// The policy's own file record, which the engine and `Policy` keep alive; never null.
  const runtime::framework::File* File = nullptr;
  std::vector<vyr::ExpressionPtr> Expressions;
  /// The policy itself, with the references of those expressions found when it was made.
  std::shared_ptr<const runtime::PolicyNode> Policy;
};

/// Policy-set directory to the set's record, shared with the engine.
using PolicySets = std::map<std::string, std::shared_ptr<const configs::PolicyFile>>;

/// The operations of an engine. Every operation is safe to call from several threads at once.
class Engine {
 public:
  virtual ~Engine() = default;

  /// Evaluates the module policies that apply to module `source`.
  virtual std::vector<runtime::PolicyEvaluationDetail> EvaluateModulePoliciesFor(
      const trace::Context& ctx, std::string_view source, const value::TypedValue& attrs,
      const value::TypedValue& meta, const lang::Callbacks& callbacks,
      const EvaluateOpts& opts = {}) const = 0;
  /// Evaluates the resource policies that apply to resource type `type`; `PriorAttrs` may be
  /// the invalid value (no prior state).
  virtual std::vector<runtime::PolicyEvaluationDetail> EvaluatePoliciesFor(
      const trace::Context& ctx, std::string_view type, const value::TypedValue& attrs,
      const value::TypedValue& priorAttrs, const value::TypedValue& meta,
      const lang::Callbacks& callbacks, const EvaluateOpts& opts = {}) const = 0;
  /// Evaluates the provider policies that apply to provider type `type`.
  virtual std::vector<runtime::PolicyEvaluationDetail> EvaluateProviderPoliciesFor(
      const trace::Context& ctx, std::string_view type, const value::TypedValue& attrs,
      const value::TypedValue& meta, const lang::Callbacks& callbacks,
      const EvaluateOpts& opts = {}) const = 0;
  /// A new map of the policy sets; the records are the engine's own.
  virtual PolicySets GetPolicies() const = 0;
  /// The expressions of the policies of `kind` declared for `name` or a pattern matching it,
  /// in byte order of their keys.
  virtual std::vector<PolicyExpressionSet> PolicyExpressionsFor(types::PolicyType kind,
                                                                std::string_view name) const = 0;
};

/// What `New` gives: the engine (also when `Diags` holds errors; it must then not be evaluated)
/// and the diagnostics, every error tagged with the result "setup_error".
struct NewResult {
  std::shared_ptr<const policy::Engine> Engine;
  vyr::Diagnostics Diags;
};

/// Builds an engine from `files`: the six parsers and the shadowing validator into one graph,
/// the functions of every plugin the policy sets declare, and the provider version check.
NewResult New(const trace::Context& ctx, const runtime::framework::FileMap& files,
              const EngineOpts& opts = {});

}  // namespace ovpolicy::policy
