/*
 * Assembles the policy framework: it takes over the caller's data, then lists the parsers and the
 * validator that go with it.
 */
#include "policy/configs/policy_framework.h"

#include <memory>
#include <utility>

#include "policy/configs/file_records.h"
#include "policy/configs/input_parser.h"
#include "policy/configs/local_parser.h"
#include "policy/configs/policy_block_parser.h"
#include "policy/configs/policy_parser.h"

namespace ovpolicy::policy::configs {

PolicyFramework NewPolicyFramework(PolicyFiles data) {
  PolicyFramework fw;
  fw.Data = std::move(data);
  // The locals and policies of a file share one record of it.
  auto records = std::make_shared<FileRecords>();
  // The last four parsers must get the same `records` pointer: with a FileRecords each, the locals
  // and policies of one file would hold separate records of it.
  fw.Parsers = {std::make_shared<PolicyParser>(),
                std::make_shared<InputParser>(),
                std::make_shared<LocalParser>(records),
                std::make_shared<ResourcePolicyParser>(records),
                std::make_shared<ProviderPolicyParser>(records),
                std::make_shared<ModulePolicyParser>(records)};
  fw.Validators = {std::make_shared<LocalShadowingValidator>()};
  return fw;
}

}  // namespace ovpolicy::policy::configs
