// The evaluate operations of the engine, and its read operations.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "policy/diagnostics/builder.h"
#include "policy/engine_record.h"
#include "policy/engine_testing.h"
#include "policy/runtime/context.h"
#include "policy/runtime/policy_graph.h"
#include "policy/runtime/policy_node.h"
#include "policy/slice_log.h"
#include "policy/utils/pattern.h"
#include "trace/span.h"
#include "value/value.h"

namespace ovpolicy::policy {
namespace {

using Clock = std::chrono::steady_clock;
using runtime::PolicyEvaluationDetail;

// Cuts off the fraction rather than rounding: 1.9 ms is logged as 1.
std::int64_t WholeMs(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The "operation" attribute of `meta`, when `meta` is a known, non-null object that has one.
std::optional<value::TypedValue> OperationAttr(const value::TypedValue& meta) {
  // Validity, knownness and null are tested before the type, so only a real object gets as far as
  // the attribute lookup.
  if (runtime::IsInvalid(meta) || !meta.IsKnown() || meta.IsNull()) return std::nullopt;
  if (!meta.Type().IsObject()) return std::nullopt;
  // An unmarked object's attribute is read where it is stored.
  if (!meta.IsMarked()) {
    // The pointer refers into `meta`; a copy is returned, so the result does not depend on how
    // long `meta` lives.
    const value::TypedValue* op = meta.AttrInPlace("operation");
    if (op == nullptr) return std::nullopt;
    return *op;
  }
  // The marked path asks for the attribute's presence first, so `GetAttr` is called only for one
  // that exists. Marks are left to the callers: `UnsupportedOperation` strips them, `OperationOf`
  // treats a marked value as no operation.
  if (!meta.Type().HasAttribute("operation")) return std::nullopt;
  return meta.GetAttr("operation");
}

// Whether the "operation" attribute `op` of a target's metadata names an operation the engine
// does not evaluate.
bool UnsupportedOperation(const std::optional<value::TypedValue>& op) {
  // A missing or unknown operation counts as supported, so the evaluation goes ahead, with no
  // filter by operation. A null one, one that is not a string and a text such as "read" all count
  // as unsupported.
  if (!op || !op->IsKnown()) return false;
  if (op->IsNull()) return true;
  // `text` is a view, so the unmarked value is held in a variable until the comparisons are done.
  const value::TypedValue bare = op->Unmark().first;
  if (bare.Type() != value::ValueType::String()) return true;
  const std::string_view text = bare.AsString();
  return text != "create" && text != "update" && text != "delete";
}

// The operation that filters resource policies, of the "operation" attribute `op`; empty when
// there is none.
std::string OperationOf(const std::optional<value::TypedValue>& op) {
  // An empty result switches the operation filter of `Select` off. A marked "create" therefore
  // passes `UnsupportedOperation` but selects the policies of every operation.
  if (!op || !op->IsKnown() || op->IsMarked() || op->IsNull()) return {};
  if (op->Type() != value::ValueType::String()) return {};
  return std::string(op->AsString());
}

// Whether `attrs` counts as absent for provider and module evaluations.
bool AttrsAbsent(const value::TypedValue& attrs) {
  // An unknown value is not absent; an invalid or null value and a known object type without
  // attributes are.
  if (runtime::IsInvalid(attrs) || attrs.IsNull()) return true;
  return attrs.IsKnown() && attrs.Type().IsObject() && attrs.Type().Attributes().empty();
}

// Wraps failures that belong to no single policy in a detail, so callers receive them in the same
// list as policy results.
PolicyEvaluationDetail SystemError(vyr::Diagnostics diags) {
  PolicyEvaluationDetail d;
  d.Address = std::string(runtime::kSystemErrorAddress);
  d.Result = types::EvaluateResult::Error;
  d.Diagnostics = std::move(diags);
  return d;
}

// Tags the diagnostic with the Error result, matching the detail that `SystemError` puts around
// it.
vyr::DiagnosticPtr ErrorDiag(std::string summary, std::string detail) {
  return diagnostics::Error(std::move(summary))
      .WithDetail(std::move(detail))
      .WithEvaluateResult(types::EvaluateResult::Error)
      .Build();
}

// A plain text prefix, not a path comparison: the target "policies/net" matches
// "policies/net/a.vyr" and also "policies/network.vyr". No targets at all means that every file
// matches.
bool MatchesTarget(const std::string& path, const std::vector<std::string>& targets) {
  if (targets.empty()) return true;
  return std::any_of(targets.begin(), targets.end(),
                     [&](const std::string& t) { return path.starts_with(t); });
}

// Adds the path of each policy's file to `out`; a file that declares many policies, or several
// kinds, ends up there once.
template <class M>
void CollectFiles(std::set<std::string>& out, const M& lists) {
  for (const auto& [key, list] : lists) {
    // The policies of one file mostly stand together: a path like the one before is not sought
    // in the set again.
    const std::string* last = nullptr;
    for (const auto& p : list) {
      if (last != nullptr && *last == p->File->Path) continue;
      // Set elements stay where they are when others are inserted, so the pointer remains valid
      // for the next comparison.
      last = &*out.insert(p->File->Path).first;
    }
  }
}

// The result is an ordered set because `UnmatchedTargets` finds prefixes in it by binary search.
std::set<std::string> PolicyFilePaths(const EngineParts& parts) {
  std::set<std::string> out;
  CollectFiles(out, parts.ResourcePolicies);
  CollectFiles(out, parts.ProviderPolicies);
  CollectFiles(out, parts.ModulePolicies);
  return out;
}

// The keys of the policies of `lists` declared for `name`: the exact key first, then every
// pattern key that matches, in byte order; `keep` decides per policy, given its address text.
template <class M, class F>
void SelectFrom(const M& lists, std::string_view name, const F& keep,
                std::vector<std::string>& out) {
  // The key text is made once, offered to `keep` and then moved into `out`, so `keep` must not
  // hold on to it.
  auto take = [&](const auto& list) {
    for (const auto& p : list) {
      std::string key = p->String();
      if (keep(*p, key)) out.push_back(std::move(key));
    }
  };
  if (auto it = lists.find(std::string(name)); it != lists.end()) take(it->second);
  for (const auto& [key, list] : lists) {
    // The exact key was taken above; without the first test its policies would be selected twice
    // whenever the name also matches itself as a pattern.
    if (key != name && utils::MatchesPattern(key, name)) take(list);
  }
}

// The keys of slice `opts.SliceIndex` of `opts.SliceCount` of `selected`, taken in byte order
// (from `order`, the byte order of `selected`, when not null); empty when the evaluation is not
// sliced.
std::vector<std::string> SliceOf(const std::vector<std::string>& selected, const EvaluateOpts& opts,
                                 const std::vector<const std::string*>* order) {
  if (opts.SliceCount <= 1) return {};
  if (order != nullptr) {
    const std::size_t n = order->size();
    // Each slice ends where the next begins, so no key is lost or taken twice. With 10 keys and 3
    // slices the runs are 0 to 3, 3 to 6 and 6 to 10. An index at or past the count is clamped and
    // gives an empty run.
    const std::size_t begin = n * std::min(opts.SliceIndex, opts.SliceCount) / opts.SliceCount;
    const std::size_t end = n * std::min(opts.SliceIndex + 1, opts.SliceCount) / opts.SliceCount;
    std::vector<std::string> out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) out.push_back(*(*order)[i]);
    return out;
  }
  // Pointers are ordered instead of the strings, so `selected` stays as it is and only the slice's
  // own keys are copied.
  std::vector<const std::string*> ordered;
  ordered.reserve(selected.size());
  for (const std::string& key : selected) ordered.push_back(&key);
  auto less = [](const std::string* a, const std::string* b) { return *a < *b; };
  const std::size_t n = ordered.size();
  // This must be the same cut as in the branch above, so that a slice has the same keys whether or
  // not a kept order exists.
  const std::size_t begin = n * std::min(opts.SliceIndex, opts.SliceCount) / opts.SliceCount;
  const std::size_t end = n * std::min(opts.SliceIndex + 1, opts.SliceCount) / opts.SliceCount;
  // Only this slice's run is put in order: the keys before it and after it are only parted
  // from it, which every slice does for itself.
  if (!std::is_sorted(ordered.begin(), ordered.end(), less)) {
    auto at = [&ordered](std::size_t i) {
      return ordered.begin() + static_cast<std::ptrdiff_t>(i);
    };
    // For slice 1 of 3 over 10 keys, the first call moves the 3 smallest to the front, the second
    // parts the next 3 from the last 4, and the sort then orders only those 3. The second call may
    // start at `begin` only because the first has already run.
    if (begin > 0 && begin < n) std::nth_element(ordered.begin(), at(begin), ordered.end(), less);
    if (end > begin && end < n) std::nth_element(at(begin), at(end), ordered.end(), less);
    std::sort(at(begin), at(end), less);
  }
  std::vector<std::string> out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) out.push_back(*ordered[i]);
  return out;
}

}  // namespace

/// What differs between the three evaluate operations.
struct EngineRecord::Kind {
  // The texts are views of string literals in the three constants further down, so nothing has to
  // own them.
  std::string_view Span;
  // The span attribute that carries the requested type or source.
  std::string_view NameAttribute;
  // Summary of the error given when the subgraph of the selected policies cannot be made.
  std::string_view TargetSummary;
  // Summary of the errors given when walking that subgraph fails.
  std::string_view ValidateSummary;
  std::string_view LogKind;
  // Picks the policy lists that `Select` reads, and whether the rules for resources apply.
  types::PolicyType Type;
};

/// One evaluation as asked for.
struct EngineRecord::Request {
  // The reference members are borrowed from the caller, so a request must not outlive the call it
  // was made for.
  const trace::Context& Ctx;
  std::string_view Name;
  value::TypedValue Attrs;
  // Read for resource evaluations only; the other two operations leave it empty.
  value::TypedValue PriorAttrs;
  const value::TypedValue& Meta;
  const lang::Callbacks& Callbacks;
  const EvaluateOpts& Opts;
};

// The end iterator stands for no last selection yet. The initializer reads `selections_`, which
// therefore has to be constructed before `lastSelection_`.
EngineRecord::EngineRecord(EngineParts parts)
    : parts_(std::move(parts)), lastSelection_(selections_.end()) {}

// The set is built at first use, since only evaluations with targets need it. Concurrent first
// callers wait for one of them to build it, and it does not change afterwards, so the returned
// reference can be read without a lock.
const std::set<std::string>& EngineRecord::PolicyFiles() const {
  std::call_once(policyFilesOnce_, [this] { policyFiles_ = PolicyFilePaths(parts_); });
  return policyFiles_;
}

// Does the selection anew on each call; `Selected` puts the cache in front of it. The operation
// narrows resource policies only.
std::vector<std::string> EngineRecord::Select(const Kind& kind, std::string_view name,
                                              std::string_view op, const EvaluateOpts& opts) const {
  std::vector<std::string> keys;
  auto inTargets = [&](const auto& p, const std::string&) {
    return MatchesTarget(p.File->Path, opts.Targets);
  };
  switch (kind.Type) {
    case types::PolicyType::ResourcePolicy: {
      auto keep = [&](const runtime::addrs::AbsoluteResourcePolicy& p, const std::string& key) {
        if (!op.empty()) {
          // The operations are keyed by the address of the policy object, so `p` has to be the
          // object from the list and not a copy. A policy with no entry, or with an empty list,
          // applies to every operation; one that lists create and delete is dropped for "update".
          auto ops = parts_.ResourcePolicyOperations.find(&p);
          if (ops != parts_.ResourcePolicyOperations.end() && !ops->second->empty()) {
            const bool listed =
                std::any_of(ops->second->begin(), ops->second->end(),
                            [&](types::Operation o) { return types::String(o) == op; });
            if (!listed) return false;
          }
        }
        return inTargets(p, key);
      };
      SelectFrom(parts_.ResourcePolicies, name, keep, keys);
      break;
    }
    case types::PolicyType::ProviderPolicy:
      SelectFrom(parts_.ProviderPolicies, name, inTargets, keys);
      break;
    case types::PolicyType::ModulePolicy:
      SelectFrom(parts_.ModulePolicies, name, inTargets, keys);
      break;
  }
  return keys;
}

std::shared_ptr<const std::vector<std::string>> EngineRecord::Selected(
    const Kind& kind, std::string_view name, std::string_view op, const EvaluateOpts& opts) const {
  // Targets are not part of the cache key, so a selection narrowed by them must neither be stored
  // nor answered from the cache.
  if (!opts.Targets.empty()) {
    return std::make_shared<const std::vector<std::string>>(Select(kind, name, op, opts));
  }
  // Views are enough for a lookup; strings of their own are made only for an entry that is stored.
  const SelectionView key{kind.Type, name, op};
  {
    sync::LightMutexLock lock(selectMu_);
    // Evaluations mostly come for one kind of target after another of the same.
    if (lastSelection_ != selections_.end() && SelectionLess::View(lastSelection_->first) == key) {
      return lastSelection_->second;
    }
    if (auto it = selections_.find(key); it != selections_.end()) {
      lastSelection_ = it;
      return it->second;
    }
  }
  // Runs without the lock, so a slow selection holds up no other evaluation. Two threads may do
  // the same work at once; the steps below let them end with one shared list.
  auto keys = std::make_shared<const std::vector<std::string>>(Select(kind, name, op, opts));
  sync::LightMutexLock lock(selectMu_);
  // The operations of a name mostly select the very same policies: a selection equal to one
  // kept for another operation is that one, held once.
  const SelectionView first{kind.Type, name, std::string_view()};
  // The empty operation sorts before any other, so the search starts at the first entry of this
  // type and name and stops at the first entry of another.
  for (auto it = selections_.lower_bound(first);
       it != selections_.end() && it->first.Type == kind.Type && it->first.Name == name; ++it) {
    // Sharing the object matters beyond memory: `KeyOrder` goes by its address, so one order
    // serves all operations with the same policies.
    if (*it->second == *keys) {
      keys = it->second;
      break;
    }
  }
  // When the table is full the selection is still returned, just not kept. `emplace` leaves an
  // existing entry alone, so a thread that lost the race points `lastSelection_` at the winner's
  // entry.
  if (selections_.size() < kMaxSelections) {
    lastSelection_ =
        selections_.emplace(SelectionKey{kind.Type, std::string(name), std::string(op)}, keys)
            .first;
  }
  return keys;
}

// Gives pointers to the keys of `selected` in byte order, or null for a selection that is not
// kept, in which case `SliceOf` orders what it needs itself.
std::shared_ptr<const std::vector<const std::string*>> EngineRecord::KeyOrder(
    const std::shared_ptr<const std::vector<std::string>>& selected) const {
  {
    sync::LightMutexLock lock(selectMu_);
    if (auto it = keyOrders_.find(selected.get()); it != keyOrders_.end()) return it->second;
    // Only a kept selection lives as long as its order would.
    const bool kept = std::any_of(selections_.begin(), selections_.end(),
                                  [&](const auto& entry) { return entry.second == selected; });
    // An order stored for a selection that is later freed would point to dead strings, and could
    // be found again under the same address for a different list.
    if (!kept) return nullptr;
  }
  std::vector<const std::string*> ordered;
  ordered.reserve(selected->size());
  for (const std::string& key : *selected) ordered.push_back(&key);
  std::sort(ordered.begin(), ordered.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  auto order = std::make_shared<const std::vector<const std::string*>>(std::move(ordered));
  sync::LightMutexLock lock(selectMu_);
  // Sorting ran without the lock, so another thread may have stored its order first; that one is
  // then returned and this one dropped.
  return keyOrders_.emplace(selected.get(), std::move(order)).first->second;
}

// Checks the targets against the files of all three kinds. A target naming only a provider policy
// file therefore raises no error in a resource evaluation, which simply selects nothing from it.
vyr::Diagnostics EngineRecord::UnmatchedTargets(const std::vector<std::string>& targets) const {
  vyr::Diagnostics out;
  if (targets.empty()) return out;
  const std::set<std::string>& files = PolicyFiles();
  for (const auto& t : targets) {
    // If any path starts with `t`, the first path not below `t` does. With "a/x", "b/y" and "c/z",
    // the target "b/" finds "b/y" and matches, while "b/z" finds "c/z" and is reported.
    auto it = files.lower_bound(t);
    if (it != files.end() && it->starts_with(t)) continue;
    out.Append(ErrorDiag("Invalid policy target",
                         diagnostics::Sprintf("The target %q does not match any policy file. "
                                              "Verify the path points to an existing policy "
                                              "file or a directory that contains one.",
                                              t)));
  }
  return out;
}

// Fills the evaluation data, selects the policy keys, takes a subgraph for them, walks it with
// that data and collects the details on closing it. A failure to get the subgraph or to walk it
// replaces all details with one system error; it is not thrown.
std::vector<PolicyEvaluationDetail> EngineRecord::Evaluate(const Kind& kind,
                                                           const Request& req) const {
  trace::Span span(req.Ctx, kind.Span);
  span.SetAttribute(kind.NameAttribute, req.Name);
  const Clock::time_point start = Clock::now();
  const bool resource = kind.Type == types::PolicyType::ResourcePolicy;
  const std::optional<value::TypedValue> opAttr = OperationAttr(req.Meta);
  // Only resource evaluations are skipped this way. It happens before any evaluation data exists,
  // so nothing has to be closed.
  if (resource && UnsupportedOperation(opAttr)) {
    span.SetAttribute("policy.evaluation.skipped_unsupported_operation", true);
    return {};
  }
  const std::string op = OperationOf(opAttr);

  runtime::EvaluationOptions eo;
  // The context of the new span, not the caller's, goes to the evaluation data and to the walk.
  eo.Ctx = span.GetContext();
  eo.Inputs = req.Opts.Inputs;
  eo.Attrs = req.Attrs;
  eo.Meta = req.Meta;
  if (resource) {
    eo.PriorAttrs = runtime::IsInvalid(req.PriorAttrs) ? value::EmptyObjectVal() : req.PriorAttrs;
  } else {
    eo.PriorAttrs = value::EmptyObjectVal();
    // Absent attributes are replaced only when `meta` names no operation. With an operation, null
    // or empty attributes are passed on as they were given.
    if (AttrsAbsent(req.Attrs) && op.empty()) eo.Attrs = value::DynamicVal();
  }
  // The request's callbacks outlive the evaluation: shared, not copied.
  eo.Callbacks = &req.Callbacks;
  eo.ExternalPlugins = req.Opts.Plugins;
  eo.Sources = parts_.PluginSources;
  eo.Functions = parts_.PluginFunctions;
  // A plain pointer: the launcher stays owned by the engine, which must outlive the evaluation.
  eo.Launcher = parts_.Launcher.get();
  eo.EvaluateUnknownFilters = req.Opts.EvaluateUnknownFilters;
  eo.EvaluateAllConditions = req.Opts.EvaluateAllConditions;
  eo.TrimDetail = req.Opts.TrimDetail;
  eo.KeepPolicyGraphs = req.Opts.KeepPolicyGraphs;
  std::unique_ptr<runtime::EvaluationData> data = runtime::NewEvaluationData(std::move(eo));

  // Held until the end of the method, because `keys` and the pointers in `order` refer into this
  // list.
  const std::shared_ptr<const std::vector<std::string>> selected =
      Selected(kind, req.Name, op, req.Opts);
  // A slice's keys outlive the lease of its copy, which refers to them.
  // The slices of a kept selection are cut from one order of it; a selection of targets has
  // each slice order what it needs.
  std::shared_ptr<const std::vector<const std::string*>> order;
  if (req.Opts.SliceCount > 1) order = KeyOrder(selected);
  const std::vector<std::string> slice = SliceOf(*selected, req.Opts, order.get());
  // Refers to one of two locals and copies neither. `SliceOf` returns nothing for an uncut
  // evaluation, so the choice has to follow the slice count and not whether `slice` is empty.
  const std::vector<std::string>& keys = req.Opts.SliceCount > 1 ? slice : *selected;
  // Declared after `selected` and `slice`, so it is destroyed before them.
  std::optional<SubgraphCache::Lease> copy;
  std::string copyError;  // set only on the way to the error below: most evaluations need none
  if (!parts_.Graph) {
    copyError = "the engine has no graph";
  } else {
    // A slice's run of keys is its own list; a whole selection shares the kept one. An
    // evaluation that keeps no policy graphs keeps no copy either.
    auto sub = !req.Opts.KeepPolicyGraphs ? SubgraphCache::TakeOnce(*parts_.Graph, keys)
               : req.Opts.SliceCount > 1  ? subgraphs_.Take(*parts_.Graph, keys)
                                          : subgraphs_.Take(*parts_.Graph, selected);
    if (sub.ok()) {
      copy.emplace(std::move(sub.value()));
    } else {
      copyError = sub.error().Error();
    }
  }
  if (!copy) {
    // A failing slice reports `Fail` to the shared log where a finished one reports `End`.
    if (req.Opts.Slices != nullptr) req.Opts.Slices->Fail();
    span.SetError("subgraph construction failed");
    // Called only to close the data; the details it returns are dropped here.
    data->CloseWithDetails();
    return {SystemError(
        {ErrorDiag(std::string(kind.TargetSummary),
                   diagnostics::Sprintf(
                       "A bug occurred within Orvane Policy, please report it: %s.", copyError))})};
  }

  span.SetAttribute("policy.targets.count", keys.size());
  runtime::EvaluationData* node = data.get();
  const Clock::time_point walkStart = Clock::now();
  runtime::framework::graph::WalkErrors failed = copy->Graph().Walk(span.GetContext(), node);
  const Clock::duration walkTime = Clock::now() - walkStart;

  // One failed node is enough to discard the details of the whole evaluation. Each failed node
  // gets a diagnostic of its own with its key, all within a single system error.
  if (!failed.empty()) {
    if (req.Opts.Slices != nullptr) req.Opts.Slices->Fail();
    span.SetError("policy graph walk produced errors");
    data->CloseWithDetails();
    vyr::Diagnostics diags;
    for (const auto& [key, err] : failed) {
      diags.Append(ErrorDiag(std::string(kind.ValidateSummary),
                             diagnostics::Sprintf("A bug occurred within Orvane Policy while "
                                                  "executing %s, please report it: %s.",
                                                  key, err.Message())));
    }
    return {SystemError(std::move(diags))};
  }

  std::vector<PolicyEvaluationDetail> details = data->CloseWithDetails();
  // Each slice gets the same targets, so only the last one checks them and an unmatched target is
  // reported once, after the policies' details. With 3 slices that is index 2; an uncut evaluation
  // has index 0 of 1 and is its own last slice.
  const bool lastSlice = req.Opts.SliceIndex + 1 >= req.Opts.SliceCount;
  vyr::Diagnostics unmatched;
  if (lastSlice) unmatched = UnmatchedTargets(req.Opts.Targets);
  if (!unmatched.empty()) {
    details.push_back(SystemError(std::move(unmatched)));
  }
  span.SetAttribute("policy.evaluations.count", details.size());
  if (req.Opts.Slices != nullptr) {
    // Called at every log level, so the shared log gets the figures of each slice that finishes.
    // An entry is written only when `End` gives one back.
    std::optional<SliceLogEntry> whole =
        req.Opts.Slices->End(keys.size(), details, start, walkStart, walkStart + walkTime);
    if (whole && parts_.Logger->IsDebug()) {
      parts_.Logger->Debug("policy evaluation complete",
                           {"kind", kind.LogKind, "address", req.Name, "targets", whole->Targets,
                            "evaluations", whole->Evaluations, "results", whole->Results, "walk_ms",
                            WholeMs(whole->Walk), "total_ms", WholeMs(whole->Total)});
    }
  } else if (parts_.Logger->IsDebug()) {
    // The number of details per result name, counted only when the debug entry will be written.
    std::map<std::string, std::int64_t> results;
    for (const auto& d : details) ++results[std::string(types::String(d.Result))];
    parts_.Logger->Debug("policy evaluation complete",
                         {"kind", kind.LogKind, "address", req.Name, "targets", keys.size(),
                          "evaluations", details.size(), "results", results, "walk_ms",
                          WholeMs(walkTime), "total_ms", WholeMs(Clock::now() - start)});
  }
  return details;
}

namespace {
// The values are matched to the fields of `Kind` by position. The first five have the same type,
// so swapping two of them would still compile.
const EngineRecord::Kind kResource{"policy.evaluate.resource",
                                   "policy.resource.type",
                                   "Failed to target resource policies",
                                   "Failed to validate resource policies",
                                   "resource",
                                   types::PolicyType::ResourcePolicy};
const EngineRecord::Kind kProvider{"policy.evaluate.provider",
                                   "policy.provider.type",
                                   "Failed to target provider policies",
                                   "Failed to validate provider policies",
                                   "provider",
                                   types::PolicyType::ProviderPolicy};
const EngineRecord::Kind kModule{"policy.evaluate.module",
                                 "policy.module.source",
                                 "Failed to target module policies",
                                 "Failed to validate module policies",
                                 "module",
                                 types::PolicyType::ModulePolicy};
}  // namespace

// The only one of the three operations that passes prior attributes on. The temporary request
// lives until `Evaluate` returns, which is long enough for its references.
std::vector<PolicyEvaluationDetail> EngineRecord::EvaluatePoliciesFor(
    const trace::Context& ctx, std::string_view type, const value::TypedValue& attrs,
    const value::TypedValue& priorAttrs, const value::TypedValue& meta,
    const lang::Callbacks& callbacks, const EvaluateOpts& opts) const {
  return Evaluate(kResource, Request{ctx, type, attrs, priorAttrs, meta, callbacks, opts});
}

// An operation in `meta` neither skips this evaluation nor narrows its policies; it only decides
// whether absent attributes are replaced.
std::vector<PolicyEvaluationDetail> EngineRecord::EvaluateProviderPoliciesFor(
    const trace::Context& ctx, std::string_view type, const value::TypedValue& attrs,
    const value::TypedValue& meta, const lang::Callbacks& callbacks,
    const EvaluateOpts& opts) const {
  return Evaluate(kProvider, Request{ctx, type, attrs, {}, meta, callbacks, opts});
}

// `source` plays the part of the type name: it is compared with the keys of the module policies,
// exactly and as patterns.
std::vector<PolicyEvaluationDetail> EngineRecord::EvaluateModulePoliciesFor(
    const trace::Context& ctx, std::string_view source, const value::TypedValue& attrs,
    const value::TypedValue& meta, const lang::Callbacks& callbacks,
    const EvaluateOpts& opts) const {
  return Evaluate(kModule, Request{ctx, source, attrs, {}, meta, callbacks, opts});
}

std::vector<PolicyExpressionSet> EngineRecord::PolicyExpressionsFor(types::PolicyType kind,
                                                                    std::string_view name) const {
  const Kind* k = nullptr;
  switch (kind) {
    case types::PolicyType::ResourcePolicy: k = &kResource; break;
    case types::PolicyType::ProviderPolicy: k = &kProvider; break;
    case types::PolicyType::ModulePolicy: k = &kModule; break;
    // A kind without policy lists gives an empty result rather than an error.
    default: return {};
  }
  // The policies an evaluation of every operation selects for `name`, kept for the evaluation
  // that usually follows; here in byte order of their keys.
  const std::shared_ptr<const std::vector<std::string>> selected =
      Selected(*k, name, "", EvaluateOpts{});
  // Views into the strings of `selected`, which is therefore held for the whole method. The kept
  // list is shared and must not be sorted in place.
  std::vector<std::string_view> keys(selected->begin(), selected->end());
  std::sort(keys.begin(), keys.end());
  std::vector<PolicyExpressionSet> out;
  if (!parts_.Graph) return out;
  out.reserve(keys.size());
  for (std::string_view key : keys) {
    auto impl = parts_.Graph->NodeImpl(key);
    // Keys without a node, or whose node is not a policy, are passed over, so the result can be
    // shorter than the selection.
    if (!impl) continue;
    const auto* policy = dynamic_cast<const runtime::PolicyNodeBase*>(impl->get());
    if (policy == nullptr) continue;
    // The last member shares ownership with the graph's node while pointing at the policy, so the
    // policy lives as long as a caller keeps the set.
    out.push_back(PolicyExpressionSet{policy->PolicyTarget(), &policy->FileRecord(),
                                      runtime::PolicyExpressions(*policy),
                                      std::shared_ptr<const runtime::PolicyNode>(*impl, policy)});
  }
  return out;
}

namespace testing {
// Gives null when the engine is of another class or has no graph. The pointer is borrowed, so it
// must not be used after the engine is gone.
runtime::EvalGraph* EngineGraph(const Engine& engine) {
  const auto* record = dynamic_cast<const EngineRecord*>(&engine);
  return record == nullptr ? nullptr : record->Graph().get();
}
}  // namespace testing

}  // namespace ovpolicy::policy
