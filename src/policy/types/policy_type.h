// The kind of a policy block.
#pragma once

#include <cstdint>
#include <string>

// Thread-safety: constants and stateless functions.
namespace ovpolicy::policy::types {

/// Resource policy 0, provider policy 1, module policy 2.
enum class PolicyType : std::int32_t {
  ResourcePolicy = 0,
  ProviderPolicy = 1,
  ModulePolicy = 2,
};

/// Returns "resource_policy", "provider_policy" or "module_policy"; any other value gives
/// "unknown_policy_type(N)".
std::string String(PolicyType type);

}  // namespace ovpolicy::policy::types
