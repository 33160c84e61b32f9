// Unified-style line diffs of expected and actual output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovpolicy::casetest {

/// Returns a unified-style diff ("--- LABEL", "+++ LABEL", "@@ -a,b +c,d @@" hunks with three
/// lines of context) that turns `expected` into `actual`; empty when they are equal.
std::string UnifiedDiff(const std::vector<std::string>& expected,
                        const std::vector<std::string>& actual, std::string_view expectedLabel,
                        std::string_view actualLabel);

}  // namespace ovpolicy::casetest
