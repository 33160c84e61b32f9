// The `schemas` section of the mock and preflight modes: scripted provider versions with the
// schema types of their resources.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "validate/resolved_schemas.h"

namespace ovpolicy::casetest {

/// Reads lines "provider P VERSION [lower|upper]" (VERSION "-" for a development override, no
/// bound word for a single version), each followed by lines "RESOURCE-TYPE = TYPE-JSON" of that
/// version, into `out`; an error text for a line of another form.
std::optional<std::string> ParseMockSchemas(std::string_view text,
                                            std::vector<validate::ProviderContribution>& out);

}  // namespace ovpolicy::casetest
