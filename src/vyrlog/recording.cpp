/*
 * Builds a logger whose memory output is also handed to the caller, who can then read the entries
 * back.
 */
#include "vyrlog/recording.h"

namespace ovpolicy::vyrlog {

Recording NewRecording(LoggerOptions opts) {
  auto out = std::make_shared<MemoryOutput>();
  opts.Output = out;
  opts.DisableTime = true;
  if (opts.Level == Level::NoLevel) opts.Level = Level::Trace;
  return Recording{New(opts), std::move(out)};
}

}  // namespace ovpolicy::vyrlog
