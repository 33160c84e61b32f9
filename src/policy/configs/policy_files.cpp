/*
 * Keeps one record per policy-set directory, made on the first lookup.
 */
#include "policy/configs/policy_files.h"

namespace ovpolicy::policy::configs {

PolicyFile& PolicyFiles::Get(const runtime::framework::File& file) {
  auto [it, made] = Files.try_emplace(file.PolicySetDirPath);
  if (made) {
    it->second = std::make_shared<PolicyFile>();
    // Runs once per set: a later file that names another level leaves this one unchanged.
    it->second->Policy.EnforcementLevel =
        file.EnforcementLevel.value_or(types::kDefaultEnforcementLevel);
  }
  return *it->second;
}

}  // namespace ovpolicy::policy::configs
