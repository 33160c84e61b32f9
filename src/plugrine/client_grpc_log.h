// gRPC's own log lines, sent through the plugin host's logger rather than straight to standard
// error.
#pragma once

#include "vyrlog/logger.h"

// Thread-safety: safe from any thread; gRPC may log from any of its threads.
namespace ovpolicy::plugrine {

/// From now on gRPC's log lines go to `logger` at debug level, with "file" and "line" (the
/// process has one such sink: the logger of the client that connected last).
void RouteGRPCLog(vyrlog::LoggerPtr logger);

}  // namespace ovpolicy::plugrine
