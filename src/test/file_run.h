// Running the cases of one test file and printing its lines.
#pragma once

#include <string>

#include "test/configs/test_file.h"
#include "test/test_context.h"

namespace ovpolicy::test {

/// Runs the resource cases not skipped, then the provider and module cases of `file` (each in
/// file order), printing a running and a result line per case and for the file; returns whether
/// no case failed. `policiesDir` is the `policies` flag as given, relative or absolute.
bool RunTestFile(TestContext& tc, const std::string& path, const std::string& policiesDir,
                 const configs::TestFile& file);

}  // namespace ovpolicy::test
