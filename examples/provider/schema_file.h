// The example provider's schema.json: the blocks, diagnostics and behaviour it answers with.
#pragma once

#include <string_view>

#include "errors/error.h"
#include "provider_server.h"

namespace ovpolicy::examples::provider {

/// Reads a schema.json text into server options (both protocols' answers filled in). Besides
/// the blocks and diagnostics it reads "protocol", "handshake_delay_ms", "ignore_shutdown" and
/// "hang" (a file that the schema call creates before it waits for ever).
errors::Result<ServerOptions> ReadSchemaFile(std::string_view text);

}  // namespace ovpolicy::examples::provider
