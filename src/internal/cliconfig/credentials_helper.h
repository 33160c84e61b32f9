// Running the credentials helper for one host.
#pragma once

#include <string>
#include <string_view>

#include "internal/cliconfig/cli_config.h"

// Thread-safety: safe from any thread (CLIConfig serialises its own calls).
namespace ovpolicy::internal::cliconfig {

/// Runs "orvane-credentials-NAME ARGS... get HOST", found on PATH (absolute entries only),
/// with standard input /dev/null, in a process group of its own, bounded by `limits`; returns
/// the "token" of the JSON object it prints. Any failure (not found, not started, a non-zero
/// exit, a run past the time limit, too much or malformed output) gives "" and is not reported.
std::string RunCredentialsHelper(const CredentialsHelper& helper, std::string_view host,
                                 const HelperLimits& limits);

/// The "token" of the JSON object a helper printed on its standard output; "" for output of
/// any other shape.
std::string HelperToken(std::string_view output);

}  // namespace ovpolicy::internal::cliconfig
