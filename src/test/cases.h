// The cases of a test file: one resource, provider or module block evaluated through the engine
// and judged by the result rules.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "policy/runtime/evaluation_data.h"
#include "test/case_contexts.h"
#include "test/cases_result.h"
#include "test/configs/test_file.h"
#include "test/test_context.h"
#include "vyr/diagnostic.h"
#include "vyr/eval_context.h"

namespace ovpolicy::test {

/// The outcome of one case and the diagnostics to print for it.
struct CaseResult {
  CaseOutcome Outcome = CaseOutcome::fail;
  vyr::Diagnostics Diags;
};

/// Runs the resource case `res`; `resources` are all resource blocks of its file, the
/// value maps come from the prepared file, and `contexts`, made over the same data blocks and
/// `attrs`, gives the case context and the host lookups that all resource cases of the file
/// share.
CaseResult RunTest(TestContext& tc, const configs::Resource& res,
                   std::shared_ptr<const policy::InputMap> fileInputs,
                   const std::vector<configs::Resource>& resources,
                   const std::vector<std::string>& targets, const ResourceValues& attrs,
                   const ResourceValues& priorAttrs, ResourceCaseContexts& contexts);

/// Runs the provider case `provider`.
CaseResult RunProviderTest(TestContext& tc, const configs::Provider& provider,
                           std::shared_ptr<const policy::InputMap> fileInputs,
                           const std::vector<std::string>& targets,
                           const std::shared_ptr<const vyr::EvalContext>& fileCtx);

/// Runs the module case `module`.
CaseResult RunModuleTest(TestContext& tc, const configs::Module& module,
                         std::shared_ptr<const policy::InputMap> fileInputs,
                         const std::vector<std::string>& targets,
                         const std::shared_ptr<const vyr::EvalContext>& fileCtx);

}  // namespace ovpolicy::test
