// A logger for tests that keeps its entries in memory.
#pragma once

#include <memory>

#include "vyrlog/logger.h"
#include "vyrlog/output.h"

namespace ovpolicy::vyrlog {

/// A recording logger and what it wrote.
struct Recording {
  std::shared_ptr<IntLogger> Logger;
  std::shared_ptr<MemoryOutput> Output;
};

/// A logger that writes plain lines without time into memory: `opts` as given, except the
/// output (memory), `DisableTime` (set) and a missing level (trace).
Recording NewRecording(LoggerOptions opts = {});

}  // namespace ovpolicy::vyrlog
