// The checks a test directory passes before any case runs: every resource case declares some
// state and a readable operation, and the setup stage gets no resource case and no `attrs`.
#pragma once

#include <string_view>

#include "meta/parse/test_directory.h"
#include "test/configs/test_file.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::test {

/// The "declares no state" finding when both states of `res` are statically empty, else null.
vyr::DiagnosticPtr CheckMissingStateBlocks(const configs::Resource& res);

/// Missing state and invalid `meta.operation` findings, files in path order, blocks in file order.
vyr::Diagnostics OperationTestsCheck(const meta::parse::TestFiles& files);

/// At the stage "setup": the first resource case of each file and every provider or module
/// `attrs`; nothing at other stages.
vyr::Diagnostics EvaluationStageTestsCheck(const meta::parse::TestFiles& files,
                                           std::string_view stage);

}  // namespace ovpolicy::test
