// What an evaluation returns per policy, and the store the commit nodes fill.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "policy/diagnostics/snippet/snippet.h"
#include "policy/types/enforcement_level.h"
#include "policy/types/evaluate_result.h"
#include "policy/types/policy_type.h"
#include "sync/light_mutex.h"
#include "vyr/diagnostic.h"
#include "vyr/range.h"

// Thread-safety: a PolicyDetailStore is safe from any thread; the records are plain values.
namespace ovpolicy::policy::runtime {

/// The pseudo-address of the file-level diagnostics of an evaluation.
inline constexpr std::string_view kSystemFileAddress = "system.file";
/// The pseudo-address of a failed evaluation.
inline constexpr std::string_view kSystemErrorAddress = "system.error";

/// What a policy judges.
struct PolicyTarget {
  types::PolicyType Type = types::PolicyType::ResourcePolicy;
  /// The resource type, the provider type or the module source.
  std::string Label;
  /// The policy's name label.
  std::string Name;
};

/// The outcome of one `enforce` block.
struct EnforceBlockResult {
  int EnforceIndex = 0;
  types::EvaluateResult Result = types::EvaluateResult::Allow;
  bool ConditionPassed = false;
  /// The evaluated info message, or empty.
  std::string Message;
  std::optional<vyr::Range> Range;
  std::shared_ptr<const diagnostics::snippet::DiagnosticSnippet> Snippet;
  /// The block's own diagnostics.
  vyr::Diagnostics Diagnostics;
};

/// The outcome of one policy (or a pseudo-policy) as an evaluation returns it.
struct PolicyEvaluationDetail {
  /// The policy's address without its file path, or a pseudo-address.
  std::string Address;
  PolicyTarget Target;
  /// The worst result any node of the policy reported.
  types::EvaluateResult Result = types::EvaluateResult::Allow;
  /// The path of the policy's file.
  std::string File;
  std::optional<vyr::Range> DefRange;
  std::string PolicySetName;
  std::optional<types::EnforcementLevel> PolicySetEnforcement;
  /// The enforce blocks' outcomes, by `EnforceIndex`.
  std::vector<EnforceBlockResult> EnforceResults;
  /// The policy's diagnostics other than the blocks' own.
  vyr::Diagnostics Diagnostics;
};

/// What a store does to each detail as it records it (see `PolicyDetailStore`).
using DetailTrim = void (*)(PolicyEvaluationDetail&);

/// The details that the commits of one evaluation recorded, by absolute address.
class PolicyDetailStore {
 public:
  /// A store that keeps each detail as it is recorded.
  PolicyDetailStore() = default;
  /// A store that applies `trim` (when not null) to each detail before keeping it, so that an
  /// evaluation whose caller reads only part of the details holds only that part to its end.
  explicit PolicyDetailStore(DetailTrim trim) : trim_(trim) {}

  /// Stores `detail` (trimmed) under `key`, replacing an earlier one.
  void Record(std::string key, PolicyEvaluationDetail detail);
  /// The same under the text `key` points to, which the store shares instead of copying (a
  /// policy's address, kept with its names for as long as the engine).
  void Record(std::shared_ptr<const std::string> key, PolicyEvaluationDetail&& detail);
  /// A copy of every stored detail, in order of key.
  std::vector<PolicyEvaluationDetail> Snapshot() const;
  /// Every stored detail, in order of key, moved out: the store is empty afterwards.
  std::vector<PolicyEvaluationDetail> TakeAll();

 private:
  // The positions of `details_` in key order, one per key: the last recorded under it.
  std::vector<std::size_t> OrderLocked() const OV_REQUIRES(mu_);

  // While there are few, the details are kept in key order, each put in its place as it is
  // recorded (and one recorded again under its key replacing the first), so that taking them
  // moves nothing; past that, one out of order is appended and they are put in order when
  // taken.
  static constexpr std::size_t kOrderedFew = 16;

  const DetailTrim trim_ = nullptr;
  mutable sync::LightMutex mu_;
  // The details and their keys, side by side; in key order without repeats while `ordered_`,
  // else in the order recorded, a key recorded again superseding, not replacing, the first.
  std::vector<std::shared_ptr<const std::string>> keys_ OV_GUARDED_BY(mu_);
  std::vector<PolicyEvaluationDetail> details_ OV_GUARDED_BY(mu_);
  bool ordered_ OV_GUARDED_BY(mu_) = true;
};

/// The address after the policy's file path `filePath` and its ":" when `address` starts so,
/// else after the first ":", else `address` itself.
std::string PolicyShortName(std::string_view address, std::string_view filePath = {});

}  // namespace ovpolicy::policy::runtime
