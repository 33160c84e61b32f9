// Provider source addresses as `required_providers` entries write them, and joining their
// version constraints.
#pragma once

#include <string>
#include <string_view>

#include "ovaddr/parser_error.h"
#include "ovaddr/provider.h"
#include "svchost/error.h"

// Thread-safety: plain values and stateless functions; safe from any thread.
namespace ovpolicy::policy::configs {

/// Parses `source`; a bare type ("avo") belongs to the namespace "merrowin" on the default
/// registry host.
svchost::Result<ovaddr::Provider, ovaddr::ParserError> NormalizeProviderSource(
    std::string_view source);

/// Whether `a` and `b` name the same provider: equal normalised addresses, or equal texts when
/// either does not parse.
bool SameProviderSource(std::string_view a, std::string_view b);

/// "HOST/NAMESPACE/TYPE" of `source` (the host always present), or `source` itself when it
/// does not parse.
std::string ProviderSourceKey(std::string_view source);

/// The conjunction of two constraint texts: "A, B", or the one that is not blank.
std::string IntersectVersionConstraints(std::string_view a, std::string_view b);

}  // namespace ovpolicy::policy::configs
