// The sanitizer runtime's settings, for tests that give a child an environment of their own.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sanitizers.h"

// Thread-safety: reads the environment; call it while no thread changes the environment.
namespace ovpolicy::process::processtest {

/// The TSAN_OPTIONS entry (the thread sanitizer's suppressions) as NAME=VALUE, in a thread
/// sanitizer build where it is set: an instrumented child given an explicit environment needs
/// it as much as the test does. Empty otherwise.
inline std::vector<std::string> SanitizerEnv() {
  if (!platform::kThreadSanitizer) return {};
  const char* options = std::getenv("TSAN_OPTIONS");
  if (options == nullptr) return {};
  return {std::string("TSAN_OPTIONS=") + options};
}

}  // namespace ovpolicy::process::processtest
