/*
 * Wraps one parsed file in a single-entry map and runs it through a fresh policy framework,
 * dropping the results, since the run itself is the test.
 */
#include "policy_file_run.h"

#include "policy/configs/policy_framework.h"
#include "policy/configs/version_conflicts.h"
#include "trace/context.h"

namespace ovpolicy::fuzz {

namespace cfg = policy::configs;
namespace fw = policy::runtime::framework;

void RunPolicyFile(const std::shared_ptr<const vyr::File>& file, const std::string& name) {
  fw::File record;
  record.Path = "set/" + name;
  record.Name = name;
  record.Content = file;
  record.PolicySetDirPath = "set";
  fw::FileMap files;
  // The same file goes in twice, within the key record and as the mapped value.
  files.emplace(record, file);
  cfg::PolicyFramework framework = cfg::NewPolicyFramework({});
  (void)framework.Prepare(trace::Context(), files);
  (void)cfg::ValidateRequiredProviderConstraints(framework.Data.Files);
}

}  // namespace ovpolicy::fuzz
