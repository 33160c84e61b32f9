#include "policy/schemavalidate/find.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "policy/diagnostics/builder.h"
#include "policy/schemavalidate/attribution.h"
#include "policy/schemavalidate/callbacks.h"
#include "policy/schemavalidate/dedupe.h"
#include "policy/schemavalidate/details.h"
#include "policy/schemavalidate/lookup_log.h"
#include "policy/schemavalidate/meta_types.h"
#include "policy/schemavalidate/reads.h"
#include "policy/schemavalidate/sweep.h"
#include "policy/schemavalidate/trial_slices.h"
#include "value/value.h"
#include "workpool/pool.h"

namespace ovpolicy::policy::schemavalidate {
namespace {

using types::EvaluateResult;
using types::PolicyType;
using value::TypedValue;

// The single finding of a finder called without a schema set.
vyr::Diagnostics InvalidSchemaSet(const runtime::PolicyTarget& target,
                                  const std::string& resourceType) {
  vyr::DiagnosticPtr d =
      diagnostics::Error("Invalid schema set")
          .WithDetail("Schema validation cannot run because schema set construction failed.")
          .WithEvaluateResult(EvaluateResult::Error)
          .Build();
  diagnostics::AddExtra(*d, std::make_shared<AttributionExtra>(target, resourceType));
  return vyr::Diagnostics{d};
}

// The engine's expression sets for one resource type and, when a later set may take an earlier
// set's findings, what they read: asked for once, by whichever step needs them first.
// Thread-safety: one thread at a time; a sweeper that asks is joined before anyone else asks.
class TypeExpressions {
 public:
  TypeExpressions(const Engine& engine, std::string_view type, bool share, TrialCut cut = {})
      : engine_(engine), type_(type), share_(share), cutAsked_(cut) {}

  /// The expression sets, asked of the engine on the first call.
  const std::vector<PolicyExpressionSet>& Sets() {
    if (!asked_) {
      sets_ = engine_.PolicyExpressionsFor(PolicyType::ResourcePolicy, type_);
      asked_ = true;
    }
    return sets_;
  }
  /// Whether a later set may take an earlier set's findings.
  bool Share() const { return share_; }
  /// How a trial evaluation of the type is cut: as asked for when the slices agree with one
  /// evaluation, else whole (keeping graphs or not as asked); worked out on the first call,
  /// without the sets.
  TrialCut Cut() {
    if (!cutKnown_) {
      cut_.KeepGraphs = cutAsked_.KeepGraphs;
      if (cutAsked_.Slices > 1 && SlicesAgree(engine_)) cut_ = cutAsked_;
      cutKnown_ = true;
    }
    return cut_;
  }
  /// What the sets read, worked out on the first call.
  const SchemaReads& Reads() {
    if (!reads_) reads_ = PolicyReads(Sets());
    return *reads_;
  }

 private:
  const Engine& engine_;
  std::string_view type_;
  bool share_;
  TrialCut cutAsked_;
  TrialCut cut_;
  bool cutKnown_ = false;
  bool asked_ = false;
  std::vector<PolicyExpressionSet> sets_;
  std::optional<SchemaReads> reads_;
};

// `FindResourceType`, with the host lookups of its trial evaluation recorded in `log` (when not
// null). With many policies the sweep runs beside the trial evaluation, and works out what the
// policies read there too; its findings still come first.
vyr::Diagnostics FindResourceTypeLogged(const trace::Context& ctx, const Engine& engine,
                                        const SchemaSet* set, std::string_view type, LookupLog* log,
                                        TypeExpressions& exprs) {
  const std::string concrete(type);
  const runtime::PolicyTarget fileTarget{PolicyType::ResourcePolicy, concrete, ""};
  if (set == nullptr) return InvalidSchemaSet(fileTarget, concrete);

  TypedValue attrs = value::DynamicVal();
  lang::Callbacks callbacks = DynamicCallbacks();
  if (const ProviderSchema* owner = set->ResourceOwner(type)) {
    attrs = value::UnknownVal(owner->Resources.find(type)->second);
    callbacks = SchemaCallbacks(*owner, log);
  }
  const TypedValue& priorAttrs = attrs;

  const bool dynamic = !attrs.IsKnown() && attrs.Type().IsDynamic();  // nothing to sweep
  vyr::Diagnostics out;
  vyr::Diagnostics found;
  {
    workpool::Task sweeper;
    if (!dynamic) {
      auto sweep = [&] {
        out = SweepExpressionSets(exprs.Sets(), attrs, priorAttrs, concrete);
        if (exprs.Share()) static_cast<void>(exprs.Reads());  // for the next set
      };
      // Few policies sweep on this thread: a pooled thread's wake-up would cost more. A sliced
      // evaluation has many, whose sets are asked for on the sweeper's thread.
      if (exprs.Cut().Slices > 1 || exprs.Sets().size() >= kSweepChunk) {
        sweeper = workpool::Task(sweep);
      } else {
        sweep();
      }
    }
    found = SlicedTrialFindings(ctx, engine, type, attrs, priorAttrs,
                                value::UnknownVal(ResourceMetaType()), callbacks, TrialOpts(),
                                exprs.Cut(), fileTarget, concrete);
  }  // joins the sweeper
  out.Extend(found);
  return DedupeAttributedDiags(out);
}

// How many of `sets` own `type`.
std::size_t OwnersOf(const std::vector<const SchemaSet*>& sets, std::string_view type) {
  return static_cast<std::size_t>(std::count_if(
      sets.begin(), sets.end(),
      [type](const SchemaSet* s) { return s != nullptr && s->ResourceOwner(type) != nullptr; }));
}

}  // namespace

EvaluateOpts TrialOpts() {
  EvaluateOpts opts;
  opts.EvaluateUnknownFilters = true;
  opts.EvaluateAllConditions = true;
  // Only the findings are read of the details: the rest goes as each policy commits.
  opts.TrimDetail = TrimToFindings;
  return opts;
}

vyr::Diagnostics FindResourceType(const trace::Context& ctx, const Engine& engine,
                                  const SchemaSet* set, std::string_view type) {
  TypeExpressions exprs(engine, type, false);
  return FindResourceTypeLogged(ctx, engine, set, type, nullptr, exprs);
}

std::vector<vyr::Diagnostics> FindResourceTypeAcross(const trace::Context& ctx,
                                                     const Engine& engine,
                                                     const std::vector<const SchemaSet*>& sets,
                                                     std::string_view type, bool reuse,
                                                     TrialCut cut) {
  std::vector<vyr::Diagnostics> out(sets.size());
  std::vector<std::unique_ptr<LookupLog>> logs(sets.size());
  // Asked for once, for the sweeps of every set and for what the policies read; when two sets
  // own the type, the first sweep works out what they read.
  TypeExpressions exprs(engine, type, reuse && OwnersOf(sets, type) >= 2, cut);
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const ProviderSchema* owner = sets[i] ? sets[i]->ResourceOwner(type) : nullptr;
    bool reused = false;
    for (std::size_t j = 0; reuse && j < i && sets[i] && !reused; ++j) {
      // An evaluation that sent a request is not stood in for: each release sends its own.
      if (!logs[j] || logs[j]->SentHttp()) continue;
      const ProviderSchema* earlier = sets[j]->ResourceOwner(type);
      if ((owner == nullptr) != (earlier == nullptr)) continue;
      if (owner != nullptr) {
        if (!SameForReads(exprs.Reads(), owner->Resources.find(type)->second,
                          earlier->Resources.find(type)->second) ||
            !logs[j]->SameAnswers(*earlier, *owner)) {
          continue;
        }
      }
      out[i] = out[j];
      reused = true;
    }
    if (reused) continue;
    if (sets[i]) logs[i] = std::make_unique<LookupLog>();
    out[i] = FindResourceTypeLogged(ctx, engine, sets[i], type, logs[i].get(), exprs);
  }
  return out;
}

vyr::Diagnostics FindProviderLabel(const trace::Context& ctx, const Engine& engine,
                                   const SchemaSet* set, std::string_view label) {
  const runtime::PolicyTarget fileTarget{PolicyType::ProviderPolicy, std::string(label), ""};
  const std::string concrete;
  if (set == nullptr) return InvalidSchemaSet(fileTarget, concrete);

  TypedValue attrs = value::DynamicVal();
  lang::Callbacks callbacks = DynamicCallbacks();
  if (const ProviderSchema* owner = set->LabelOwner(label)) {
    attrs = value::UnknownVal(owner->Config);
    callbacks = SchemaCallbacks(*owner);
  }

  // Provider policies have no prior state: every `prior_attrs` reference is a finding.
  vyr::Diagnostics out = SweepPolicyExpressions(engine, PolicyType::ProviderPolicy, label, attrs,
                                                value::EmptyObjectVal(), concrete);
  auto details = engine.EvaluateProviderPoliciesFor(
      ctx, label, attrs, value::UnknownVal(ProviderMetaType()), callbacks, TrialOpts());
  out.Extend(DetailDiagnostics(details, fileTarget, concrete));
  return DedupeAttributedDiags(out);
}

vyr::Diagnostics FindModuleSource(const trace::Context& ctx, const Engine& engine,
                                  std::string_view source) {
  const runtime::PolicyTarget fileTarget{PolicyType::ModulePolicy, std::string(source), ""};
  auto details = engine.EvaluateModulePoliciesFor(ctx, source, value::DynamicVal(),
                                                  value::UnknownVal(ModuleMetaType()),
                                                  lang::Callbacks{}, TrialOpts());
  return DetailDiagnostics(details, fileTarget, "");
}

}  // namespace ovpolicy::policy::schemavalidate
