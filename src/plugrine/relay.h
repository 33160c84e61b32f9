// The standard-error relay of a plugin process: each line is copied to the client's Stderr
// writer and logged again through the client's logger at the level the line carries.
#pragma once

#include <cstddef>
#include <string_view>

#include "plugrine/runner/runner.h"
#include "plugrine/writer.h"
#include "vyrlog/logger.h"

// Thread-safety: one relay per pipe; `out` must accept writes from several relays when shared.
namespace ovpolicy::plugrine {

/// The default buffer of the relay, in bytes.
inline constexpr std::size_t kDefaultPluginLogBufferSize = 65536;

/// Reads `stderrPipe` to its end through a buffer of `bufferSize` bytes (at least 16). Every
/// piece goes to `out`; lines are logged through `logger`'s sub-logger named after the last
/// element of `name`: JSON entries at their level with their pairs and "timestamp", plain lines
/// at the level of their prefix ("[TRACE]" .. "[ERROR]"; after "panic: " or "fatal error: " at
/// error), pieces of lines longer than the buffer at debug.
void LogStderr(const vyrlog::LoggerPtr& logger, std::string_view name, runner::Reader& stderrPipe,
               Writer& out, std::size_t bufferSize = kDefaultPluginLogBufferSize);

}  // namespace ovpolicy::plugrine
