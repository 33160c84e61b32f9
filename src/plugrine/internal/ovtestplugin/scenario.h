// The script of one ovtestplugin run, read from the JSON file that OVTESTPLUGIN_SCENARIO names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors/error.h"

// Thread-safety: a Scenario is a plain value.
namespace ovpolicy::plugrine::testplugin {

/// One step before or after the handshake line.
struct Step {
  enum class Kind { Stderr, Stdout, Sleep, Exit };
  Kind kind = Kind::Stderr;
  std::string text;   // Stderr, Stdout: written as given (no line end added)
  std::int64_t n = 0;  // Sleep: milliseconds; Exit: the exit code
};

/// One message of the stdio stream.
struct StdioItem {
  int channel = 1;
  std::string data;
};

/// What the plugin does. Every field is optional in the file.
struct Scenario {
  std::string cookieKey = "OVTESTPLUGIN_COOKIE";  // "cookie_key"
  std::string cookieValue = "0123456789AB";       // "cookie_value"
  std::vector<Step> before;                       // "before": steps before the handshake
  std::vector<Step> after;                        // "after": steps once serving
  std::optional<std::string> handshake;           // "handshake": a line in place of the real one
  std::vector<StdioItem> stdio;                   // "stdio": [{"channel": 1, "data": "..."}]
  std::optional<std::int64_t> version;            // "version": the protocol version announced
  std::string network = "tcp";                    // "network": "tcp" or "unix"
  bool sendCert = true;                           // "send_cert": false leaves field 6 out
  std::int64_t lifetimeMs = 60000;                // "lifetime_ms": exits after this long
};

/// Reads a scenario from its JSON text: {"before": [{"stderr": "x\n"}, {"sleep": 100},
/// {"stdout": "y\n"}, {"exit": 3}], ...}.
errors::Result<Scenario> ParseScenario(std::string_view json);

}  // namespace ovpolicy::plugrine::testplugin
