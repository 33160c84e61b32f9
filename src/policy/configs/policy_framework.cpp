#include "policy/configs/policy_framework.h"

#include <memory>
#include <utility>

#include "policy/configs/input_parser.h"
#include "policy/configs/local_parser.h"
#include "policy/configs/policy_block_parser.h"
#include "policy/configs/policy_parser.h"

namespace ovpolicy::policy::configs {

PolicyFramework NewPolicyFramework(PolicyFiles data) {
  PolicyFramework fw;
  fw.Data = std::move(data);
  fw.Parsers = {std::make_shared<PolicyParser>(),         std::make_shared<InputParser>(),
                std::make_shared<LocalParser>(),          std::make_shared<ResourcePolicyParser>(),
                std::make_shared<ProviderPolicyParser>(), std::make_shared<ModulePolicyParser>()};
  fw.Validators = {std::make_shared<LocalShadowingValidator>()};
  return fw;
}

}  // namespace ovpolicy::policy::configs
