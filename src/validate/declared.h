// The check that every resource and provider policy is covered by an acquired schema.
#pragma once

#include <string_view>

#include "validate/requirements.h"
#include "validate/resolved_schemas.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::validate {

/// Errors, sorted by position, for every resource or provider policy that no acquired schema
/// covers; `resolved` is null when no provider is declared.
vyr::Diagnostics ProvidersDeclared(const PolicySets& sets, const ResolvedSchemas* resolved);

/// Whether an acquired provider covers resource type or pattern `type`: an owned type, or a
/// provider label as its prefix.
bool ResourceProviderResolvable(const ResolvedSchemas* resolved, std::string_view type);

}  // namespace ovpolicy::validate
