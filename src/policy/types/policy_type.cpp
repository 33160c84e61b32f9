/*
 * Names policy types; a value outside the enumerators gets a text holding its number, where the
 * sibling enumerations abort instead.
 */
#include "policy/types/policy_type.h"

namespace ovpolicy::policy::types {

std::string String(PolicyType type) {
  switch (type) {
    case PolicyType::ResourcePolicy: return "resource_policy";
    case PolicyType::ProviderPolicy: return "provider_policy";
    case PolicyType::ModulePolicy: return "module_policy";
  }
  return "unknown_policy_type(" + std::to_string(static_cast<std::int32_t>(type)) + ")";
}

}  // namespace ovpolicy::policy::types
