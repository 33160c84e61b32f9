// The regular expressions of the version and constraint grammars, built once.
#pragma once

#include <re2/re2.h>

#include <string_view>

namespace ovpolicy::versioning {

/// The version pattern as written, anchored at both ends.
inline constexpr std::string_view kVersionPattern =
    R"(^v?([0-9]+(\.[0-9]+)*?)(-([0-9]+[0-9A-Za-z\-~]*(\.[0-9A-Za-z\-~]+)*)|(-?([A-Za-z\-~]+[0-9A-Za-z\-~]*(\.[0-9A-Za-z\-~]+)*)))?(\+([0-9A-Za-z\-~]+(\.[0-9A-Za-z\-~]+)*))??$)";

/// Returns the compiled version pattern.
const RE2& VersionRegexp();

/// Returns the compiled constraint pattern: group 1 the operator, group 2 the version.
const RE2& ConstraintRegexp();

}  // namespace ovpolicy::versioning
