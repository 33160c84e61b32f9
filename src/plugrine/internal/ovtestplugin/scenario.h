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
  Kind Kind = Kind::Stderr;
  std::string Text;    // Stderr, Stdout: written as given (no line end added)
  std::int64_t N = 0;  // Sleep: milliseconds; Exit: the exit code
};

/// One message of the stdio stream.
struct StdioItem {
  int Channel = 1;
  std::string Data;
};

/// What the controller's Shutdown does: end the plugin, answer and go on, or never answer.
enum class Shutdown { Exit, Ignore, Hang };

/// The certificate served: the one announced, another one for "localhost", or one naming
/// "example" (announced).
enum class Certificate { Announced, Other, Example };

/// What the plugin does. Every field is optional in the file.
struct Scenario {
  std::string CookieKey = "OVTESTPLUGIN_COOKIE";  // "cookie_key"
  std::string CookieValue = "0123456789AB";       // "cookie_value"
  std::vector<Step> Before;                       // "before": steps before the handshake
  std::vector<Step> After;                        // "after": steps once serving
  std::optional<std::string> Handshake;           // "handshake": a line in place of the real one
  std::vector<StdioItem> Stdio;                   // "stdio": [{"channel": 1, "data": "..."}]
  std::optional<std::int64_t> Version;            // "version": the protocol version announced
  std::string Network = "tcp";                    // "network": "tcp" or "unix"
  bool SendCert = true;                           // "send_cert": false leaves field 6 out
  std::int64_t LifetimeMs = 60000;                // "lifetime_ms": exits after this long
  testplugin::Shutdown Shutdown =
      testplugin::Shutdown::Exit;            // "shutdown": "exit", "ignore" or "hang"
  Certificate Tls = Certificate::Announced;  // "tls": "announced", "other" or "example"
  bool StdioOpen = false;                    // "stdio_open": keep the stream open
  std::vector<std::string> Without;          // "without": ["stdio", "controller", "health"]
  std::int64_t GrandchildMs = 0;             // "grandchild_ms": a child holding stderr
  bool Multiplex = false;                    // "multiplex": announce broker multiplexing
};

/// Reads a scenario from its JSON text: {"before": [{"stderr": "x\n"}, {"sleep": 100},
/// {"stdout": "y\n"}, {"exit": 3}], ...}.
errors::Result<Scenario> ParseScenario(std::string_view json);

}  // namespace ovpolicy::plugrine::testplugin
