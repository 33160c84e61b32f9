// The records the policy file parsers fill: one per policy set, and the shared record that
// every parser of every file adds to.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "policy/runtime/addrs/policy.h"
#include "policy/runtime/addrs/referenceable.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/framework/file.h"
#include "policy/types/enforcement_level.h"
#include "policy/types/operation.h"
#include "vyr/range.h"

namespace ovpolicy::policy::runtime {
class LocalExpression;
}  // namespace ovpolicy::policy::runtime

// Thread-safety: the records are filled by the preparing thread, then read-only and safe to share.
namespace ovpolicy::policy::configs {

namespace addrs = runtime::addrs;

/// One `plugins` block of a policy file.
struct Plugins {
  /// The block's definition range.
  vyr::Range Range;
  /// The path of the declaring policy file.
  std::string FilePath;
  /// Plugin name to the text of its `source` (empty when it could not be read).
  std::map<std::string, std::string> Sources;
};

/// One `orvane_config` block.
struct OrvaneConfig {
  /// The block's definition range.
  vyr::Range Range;
  /// The text of `required_version`; empty when absent.
  std::string OrvaneVersion;
};

/// What one `required_providers` entry contributed to a provider's constraint.
struct ProviderVersionConstraint {
  /// The entry's version text, possibly empty.
  std::string Version;
  /// The range of the entry's attribute.
  vyr::Range Range;
};

/// One provider a policy set requires, merged from all its entries.
struct RequiredProvider {
  /// The source text as written in the first entry.
  std::string Source;
  /// The version texts of all entries joined by ", "; empty when none gave one.
  std::string Version;
  /// The range of the first entry's whole attribute.
  vyr::Range Range;
  /// The local names the provider was required under, without repeats, in byte order.
  std::vector<std::string> LocalNames;
  /// One contribution per entry, in merge order.
  std::vector<ProviderVersionConstraint> Constraints;
};

/// Key to provider: a local name, or the provider's host/namespace/type text when that local
/// name is taken by another provider.
using RequiredProviders = std::map<std::string, RequiredProvider>;

/// What the `policy` blocks of one policy set declare.
struct Policy {
  /// Policy file path to its `plugins` block; absent until a first one is seen.
  std::optional<std::map<std::string, configs::Plugins>> Plugins;
  /// The set's `orvane_config`, or null.
  std::shared_ptr<const configs::OrvaneConfig> OrvaneConfig;
  /// The merged `required_providers`; absent until a first block is seen.
  std::optional<configs::RequiredProviders> RequiredProviders;
  /// The level of the first file of the set parsed, or "mandatory" when it names none.
  types::EnforcementLevel EnforcementLevel = types::kDefaultEnforcementLevel;
};

/// A local declared inside a policy block, kept for the shadowing check.
struct PolicyLocal {
  addrs::Local Local;
  /// The range of the local's name.
  vyr::Range Range;
  /// The policy file that declares it: the local's own shared record of it, never null.
  std::shared_ptr<const runtime::framework::File> File;
};

/// Orders policy addresses by their two labels: labels alone, or the address a policy's node
/// holds, against each other.
struct LabelsLess {
  using is_transparent = void;
  /// Whether `a`'s labels sort before `b`'s.
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    const auto [aFirst, aSecond] = Labels(a);
    const auto [bFirst, bSecond] = Labels(b);
    // One comparison of each label: the first labels of a set's policies are mostly equal.
    if (const int first = aFirst.compare(bFirst); first != 0) return first < 0;
    return aSecond.compare(bSecond) < 0;
  }

 private:
  using LabelRefs = std::pair<const std::string&, const std::string&>;
  static LabelRefs Labels(const addrs::ResourcePolicy& p) { return {p.Type, p.Name}; }
  static LabelRefs Labels(const addrs::ProviderPolicy& p) { return {p.Type, p.Name}; }
  static LabelRefs Labels(const addrs::ModulePolicy& p) { return {p.Source, p.Name}; }
  static LabelRefs Labels(const std::shared_ptr<const addrs::AbsoluteResourcePolicy>& p) {
    return Labels(p->ResourcePolicy);
  }
  static LabelRefs Labels(const std::shared_ptr<const addrs::AbsoluteProviderPolicy>& p) {
    return Labels(p->ProviderPolicy);
  }
  static LabelRefs Labels(const std::shared_ptr<const addrs::AbsoluteModulePolicy>& p) {
    return Labels(p->ModulePolicy);
  }
};

/// A policy's blocks of one kind in a set: the address its node holds (sharing the node), in
/// the order of their labels, to the range of its block.
template <class Address>
using PolicyBlocks = std::map<std::shared_ptr<const Address>, vyr::Range, LabelsLess>;

/// The record of one policy set, collected over all its files.
struct PolicyFile {
  configs::Policy Policy;
  /// Input name to the range of its `input` block.
  std::map<std::string, vyr::Range> Inputs;
  /// Set-level local name to the local, whose range it reports; the name is a view of the
  /// local's own, which the entry keeps alive.
  std::map<std::string_view, std::shared_ptr<const runtime::LocalExpression>> Locals;
  /// The policy blocks of the set, one map per kind; a set's labels are unique per kind.
  PolicyBlocks<addrs::AbsoluteResourcePolicy> ResourcePolicies;
  PolicyBlocks<addrs::AbsoluteProviderPolicy> ProviderPolicies;
  PolicyBlocks<addrs::AbsoluteModulePolicy> ModulePolicies;
  /// Every local declared inside a policy block of the set, in parse order, for the shadowing
  /// check; the engine's records of the sets no longer list them.
  std::vector<PolicyLocal> PolicyLocals;
};

/// Resource policies by the address their node holds, to the operations the node lists: both
/// point into the node, which the policy lists keep alive.
using ResourceOperations =
    std::unordered_map<const addrs::AbsoluteResourcePolicy*, const types::Operations*>;

/// Everything the parsers share: what the engine was given and what the parsers found.
struct PolicyFiles {
  /// Inputs given for every policy set (null: none).
  std::shared_ptr<const runtime::InputMap> Inputs;
  /// Policy-set directory to the inputs given for that set.
  std::map<std::string, std::shared_ptr<const runtime::InputMap>> PolicySetInputs;
  /// Policy-set directory to the names of its inputs whose values are sensitive.
  std::map<std::string, std::vector<std::string>> PolicySetSensitiveVariables;
  /// Policy-set directory to the set's record.
  std::map<std::string, std::shared_ptr<PolicyFile>> Files;
  /// `type` label to the resource policies declared for it, in parse order: each the address
  /// that the policy's node holds, sharing the node.
  std::map<std::string, std::vector<std::shared_ptr<const addrs::AbsoluteResourcePolicy>>>
      ResourcePolicies;
  /// `type` label to the provider policies declared for it, in parse order (as above).
  std::map<std::string, std::vector<std::shared_ptr<const addrs::AbsoluteProviderPolicy>>>
      ProviderPolicies;
  /// `source` label to the module policies declared for it, in parse order (as above).
  std::map<std::string, std::vector<std::shared_ptr<const addrs::AbsoluteModulePolicy>>>
      ModulePolicies;
  /// The address a resource policy's node holds (as in `ResourcePolicies`) to the operations
  /// that node lists; a policy that lists none applies to every operation and has no entry.
  ResourceOperations ResourcePolicyOperations;

  /// The record of `file`'s policy set, made (with the file's level, or "mandatory") and
  /// stored when there is none yet.
  PolicyFile& Get(const runtime::framework::File& file);
};

}  // namespace ovpolicy::policy::configs
