#include "policy/schemavalidate/trial_slices.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "policy/configs/policy_files.h"
#include "policy/lang/constant_expression.h"
#include "policy/runtime/local_expression.h"
#include "policy/schemavalidate/dedupe.h"
#include "policy/schemavalidate/details.h"
#include "policy/slice_log.h"
#include "vyr/vyrsyntax/node.h"
#include "workpool/pool.h"

namespace ovpolicy::policy::schemavalidate {
namespace {

using runtime::PolicyEvaluationDetail;

// The "core::" functions whose result may differ between two calls with the same arguments, or
// whose calls are seen outside the evaluation.
constexpr std::array<std::string_view, 4> kUnrepeatable = {
    "core::timestamp", "core::getresources", "core::getdatasource", "core::gethttprequest"};

// Whether a second call of the function may be told from the first (other than "core::" ones,
// every function may be a plugin's).
bool Unrepeatable(std::string_view name) {
  if (!name.starts_with("core::")) return true;
  return std::find(kUnrepeatable.begin(), kUnrepeatable.end(), name) != kUnrepeatable.end();
}

// Whether evaluating `local` again gives the same value and diagnostics, unseen outside.
bool Repeatable(const runtime::LocalExpression& local) {
  if (local.Refs().IsConstant()) return true;  // no variable, no call
  const auto* native = dynamic_cast<const vyr::vyrsyntax::Expression*>(local.Expression.get());
  return native != nullptr && !lang::CallsFunction(*native, &Unrepeatable);
}

// Appends to `into` the diagnostics of `from` whose key `seen` does not hold yet.
void AddNew(vyr::Diagnostics& into, std::unordered_set<std::string>& seen,
            const vyr::Diagnostics& from) {
  for (const auto& d : from) {
    if (seen.insert(DiagKey(*d)).second) into.Append(d);
  }
}

// `details` with the diagnostics of every detail of `address` gathered, without repeats, into
// the first of them.
std::vector<PolicyEvaluationDetail> Gather(std::vector<PolicyEvaluationDetail> details,
                                           std::string_view address) {
  std::vector<PolicyEvaluationDetail> out;
  std::unordered_set<std::string> seen;
  std::size_t first = details.size();
  for (auto& detail : details) {
    if (detail.Address != address) {
      out.push_back(std::move(detail));
    } else if (first == details.size()) {
      first = out.size();
      for (const auto& d : detail.Diagnostics) seen.insert(DiagKey(*d));
      out.push_back(std::move(detail));
    } else {
      AddNew(out[first].Diagnostics, seen, detail.Diagnostics);
    }
  }
  if (first < out.size() && address == runtime::kSystemFileAddress) {
    out[first].Result = out[first].Diagnostics.HasErrors() ? types::EvaluateResult::Error
                                                           : types::EvaluateResult::Allow;
  }
  return out;
}

}  // namespace

std::size_t TrialSlices(std::size_t policies, std::size_t limit) {
  const std::size_t most = std::min({limit, kMaxTrialSlices, policies / kTrialSlice});
  return std::max<std::size_t>(most, 1);
}

TrialCut CutTrial(std::size_t policies, std::size_t limit, bool bounded) {
  TrialCut cut;
  cut.Width = TrialSlices(policies, limit);
  cut.Slices = cut.Width;
  cut.KeepGraphs = !bounded;
  if (bounded && policies >= kBoundedFrom) {
    cut.Slices = std::max(cut.Slices, (policies + kBoundedSlice - 1) / kBoundedSlice);
  }
  return cut;
}

bool SlicesAgree(const Engine& engine) {
  for (const auto& [dir, file] : engine.GetPolicies()) {
    if (file == nullptr) continue;
    for (const auto& [name, local] : file->Locals) {
      if (local != nullptr && !Repeatable(*local)) return false;
    }
  }
  return true;
}

SliceFindings ReadSlice(std::vector<PolicyEvaluationDetail> details,
                        const runtime::PolicyTarget& fileTarget, const std::string& resourceType) {
  SliceFindings out;
  out.Failed = details.size() == 1 && details.front().Address == runtime::kSystemErrorAddress;
  // The whole evaluation's file detail and failures come after every policy's detail.
  auto rest = std::stable_partition(details.begin(), details.end(), [](const auto& d) {
    return d.Address != runtime::kSystemFileAddress && d.Address != runtime::kSystemErrorAddress;
  });
  std::move(rest, details.end(), std::back_inserter(out.Rest));
  details.erase(rest, details.end());
  out.Policies = TakeDetailDiagnostics(std::move(details), fileTarget, resourceType);
  return out;
}

vyr::Diagnostics MergeSlices(std::vector<SliceFindings> slices,
                             const runtime::PolicyTarget& fileTarget,
                             const std::string& resourceType) {
  std::vector<PolicyEvaluationDetail> rest;
  const bool failed =
      std::any_of(slices.begin(), slices.end(), [](const auto& s) { return s.Failed; });
  vyr::Diagnostics out;
  for (auto& slice : slices) {
    if (failed && !slice.Failed) continue;
    if (!failed) out.Extend(slice.Policies);
    for (auto& detail : slice.Rest) rest.push_back(std::move(detail));
  }
  rest =
      Gather(std::move(rest), failed ? runtime::kSystemErrorAddress : runtime::kSystemFileAddress);
  if (!failed) {
    // The file-level detail goes before what followed it in a slice.
    std::stable_partition(rest.begin(), rest.end(),
                          [](const auto& d) { return d.Address == runtime::kSystemFileAddress; });
  }
  out.Extend(DetailDiagnostics(rest, fileTarget, resourceType));
  return out;
}

vyr::Diagnostics SlicedTrialFindings(const trace::Context& ctx, const Engine& engine,
                                     std::string_view type, const value::TypedValue& attrs,
                                     const value::TypedValue& priorAttrs,
                                     const value::TypedValue& meta,
                                     const lang::Callbacks& callbacks, const EvaluateOpts& opts,
                                     TrialCut cut, const runtime::PolicyTarget& fileTarget,
                                     const std::string& resourceType) {
  const std::size_t slices = cut.Slices;
  EvaluateOpts whole = opts;
  whole.KeepPolicyGraphs = opts.KeepPolicyGraphs && cut.KeepGraphs;
  // Spans that are recorded keep the one evaluation's span and walk, as an uncut run has them.
  if (slices <= 1 || ctx.Recording()) {
    return TakeDetailDiagnostics(
        engine.EvaluatePoliciesFor(ctx, type, attrs, priorAttrs, meta, callbacks, whole),
        fileTarget, resourceType);
  }
  std::vector<SliceFindings> parts(slices);
  EvaluateOpts sliced = whole;
  sliced.Slices = std::make_shared<SliceLog>(slices);
  auto run = [&](std::size_t k) {
    EvaluateOpts part = sliced;
    part.SliceIndex = k;
    part.SliceCount = slices;
    parts[k] =
        ReadSlice(engine.EvaluatePoliciesFor(ctx, type, attrs, priorAttrs, meta, callbacks, part),
                  fileTarget, resourceType);
  };
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t k = next++; k < slices; k = next++) run(k);
  };
  {
    const std::size_t width = std::clamp<std::size_t>(cut.Width, 1, slices);
    std::vector<workpool::Task> others;
    others.reserve(width - 1);
    for (std::size_t k = 1; k < width; ++k) others.emplace_back(work);
    work();
  }  // joins the other threads
  return MergeSlices(std::move(parts), fileTarget, resourceType);
}

}  // namespace ovpolicy::policy::schemavalidate
