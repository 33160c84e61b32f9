// One schema call to a provider executable through the plugin host: start it offering protocol
// versions 5 and 6, dispense "provider", call the schema procedure of the negotiated version
// under a deadline, and kill the process on every way out.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plugrine/client.h"

namespace ovpolicy::internal::providerprobe {

/// What one probe did.
struct ProbeResult {
  int Version = 0;                   // the negotiated version, 0 when the start failed
  std::optional<std::string> Text;   // the response in text format (map keys sorted)
  std::optional<std::string> Error;  // or why there is none
  bool ProcessKilled = false;        // Kill had to end the process by force
};

/// The plugin sets of versions 5 and 6: kind "provider", whose dispensed object is a
/// std::shared_ptr to that version's ProviderClient.
std::map<int, plugrine::PluginSet> ProviderPlugins();

/// Calls the schema procedure of the provider at `path` (started with `args`) with a deadline
/// of `timeout` from the moment the connection is up. The result's text shows strings longer
/// than 1024 bytes as "<N bytes>".
ProbeResult Probe(const std::string& path, const std::vector<std::string>& args,
                  std::chrono::milliseconds timeout);

/// Returns how many child processes the current process has (from /proc).
int RunningChildren();

}  // namespace ovpolicy::internal::providerprobe
