// The engine record that `New` makes; read-only once made.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "policy/engine.h"
#include "policy/runtime/addrs/policy.h"
#include "policy/subgraph_cache.h"
#include "policy/types/operation.h"
#include "sync/light_mutex.h"

// Thread-safety: read-only once made (but for the caches of selections and evaluation graphs,
// each under a lock of its own), safe to share.
namespace ovpolicy::policy {

/// Everything `New` gathered; each member is set once, in the constructor.
struct EngineParts {
  vyrlog::LoggerPtr Logger;
  std::shared_ptr<runtime::EvalGraph> Graph;  // null when preparation failed before building it
  std::shared_ptr<const runtime::PluginSources> PluginSources;
  std::shared_ptr<const runtime::PluginFunctions> PluginFunctions;
  PolicySets Policies;
  std::map<std::string, std::vector<std::shared_ptr<const runtime::addrs::AbsoluteResourcePolicy>>>
      ResourcePolicies;
  std::map<std::string, std::vector<std::shared_ptr<const runtime::addrs::AbsoluteProviderPolicy>>>
      ProviderPolicies;
  std::map<std::string, std::vector<std::shared_ptr<const runtime::addrs::AbsoluteModulePolicy>>>
      ModulePolicies;
  // The operations a resource policy lists, by the address its node holds.
  std::unordered_map<const runtime::addrs::AbsoluteResourcePolicy*, const types::Operations*>
      ResourcePolicyOperations;
  std::shared_ptr<plugins::PluginLauncher> Launcher;
};

/// The one implementation of `Engine`.
class EngineRecord final : public Engine {
 public:
  /// An engine of `parts`.
  explicit EngineRecord(EngineParts parts);

  std::vector<runtime::PolicyEvaluationDetail> EvaluateModulePoliciesFor(
      const trace::Context& ctx, std::string_view source, const value::TypedValue& attrs,
      const value::TypedValue& meta, const lang::Callbacks& callbacks,
      const EvaluateOpts& opts) const override;
  std::vector<runtime::PolicyEvaluationDetail> EvaluatePoliciesFor(
      const trace::Context& ctx, std::string_view type, const value::TypedValue& attrs,
      const value::TypedValue& priorAttrs, const value::TypedValue& meta,
      const lang::Callbacks& callbacks, const EvaluateOpts& opts) const override;
  std::vector<runtime::PolicyEvaluationDetail> EvaluateProviderPoliciesFor(
      const trace::Context& ctx, std::string_view type, const value::TypedValue& attrs,
      const value::TypedValue& meta, const lang::Callbacks& callbacks,
      const EvaluateOpts& opts) const override;
  PolicySets GetPolicies() const override { return parts_.Policies; }
  std::vector<PolicyExpressionSet> PolicyExpressionsFor(types::PolicyType kind,
                                                        std::string_view name) const override;

  /// The graph; tests reach it through `engine_testing.h`.
  const std::shared_ptr<runtime::EvalGraph>& Graph() const { return parts_.Graph; }

  /// What differs between the three evaluate operations, and one evaluation as asked for.
  struct Kind;
  struct Request;

 private:
  std::vector<runtime::PolicyEvaluationDetail> Evaluate(const Kind& kind, const Request& req) const;
  std::vector<std::string> Select(const Kind& kind, std::string_view name, std::string_view op,
                                  const EvaluateOpts& opts) const;
  // `Select`, kept for the next evaluation of the same kind, name and operation when `opts`
  // names no targets.
  std::shared_ptr<const std::vector<std::string>> Selected(const Kind& kind, std::string_view name,
                                                           std::string_view op,
                                                           const EvaluateOpts& opts) const
      OV_EXCLUDES(selectMu_);
  vyr::Diagnostics UnmatchedTargets(const std::vector<std::string>& targets) const;
  // The keys of `selected` in byte order, kept beside it when it is a kept selection, so that
  // the slices of its evaluations are cut from one order; null when it is not kept.
  std::shared_ptr<const std::vector<const std::string*>> KeyOrder(
      const std::shared_ptr<const std::vector<std::string>>& selected) const OV_EXCLUDES(selectMu_);

  const EngineParts parts_;
  // The file path of every policy, for targets, gathered on the first evaluation that names
  // targets: most runs name none.
  const std::set<std::string>& PolicyFiles() const;
  mutable std::once_flag policyFilesOnce_;
  mutable std::set<std::string> policyFiles_;  // written once, under `policyFilesOnce_`
  mutable SubgraphCache subgraphs_;            // the graphs evaluations walk, by selected keys

  // At most this many selections are kept.
  static constexpr std::size_t kMaxSelections = 1024;
  // A kept selection's kind, name and operation, and their order, also against views of them.
  struct SelectionKey {
    types::PolicyType Type;
    std::string Name;
    std::string Op;
  };
  using SelectionView = std::tuple<types::PolicyType, std::string_view, std::string_view>;
  struct SelectionLess {
    using is_transparent = void;
    static SelectionView View(const SelectionKey& k) { return {k.Type, k.Name, k.Op}; }
    static const SelectionView& View(const SelectionView& v) { return v; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return View(a) < View(b);
    }
  };
  mutable sync::LightMutex selectMu_;
  mutable std::map<SelectionKey, std::shared_ptr<const std::vector<std::string>>, SelectionLess>
      selections_ OV_GUARDED_BY(selectMu_);
  // The byte order of the kept selections that slices were cut from, by selection.
  mutable std::map<const std::vector<std::string>*,
                   std::shared_ptr<const std::vector<const std::string*>>>
      keyOrders_ OV_GUARDED_BY(selectMu_);
  // The selection found or kept last (selections are never dropped), tried before a search.
  mutable decltype(selections_)::const_iterator lastSelection_ OV_GUARDED_BY(selectMu_);
};

}  // namespace ovpolicy::policy
