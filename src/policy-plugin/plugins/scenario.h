// The script of a test policy plugin: the functions it lists and what each call does.
#pragma once

// Thread-safety: a Scenario is a plain value.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "plugin.pb.h"

namespace ovpolicy::policy_plugin::plugins {

/// A gRPC status to answer with.
struct StatusReply {
  int Code = 2;
  std::string Message;
};

/// What one function does when called.
struct FunctionScript {
  protocol::Function Listed;  // what ListFunctions answers
  enum class Impl { Echo, Concat, Fixed, Status, Crash, Hang } Impl = Impl::Echo;
  std::string Result;  // Fixed: the result bytes
  StatusReply Status;  // Status: the error
};

/// What the plugin does.
struct Scenario {
  std::map<std::string, FunctionScript> Functions;  // "functions"
  std::optional<StatusReply> SetupError;            // "setup_error"
  std::string StderrText;                           // "stderr": written before the handshake
  std::string SetupStderr;                          // "setup_stderr": written in Setup
  std::string CallLog;                              // "calllog": file of every call
  bool Grandchild = false;  // "grandchild": at start, leaves a sleeping child holding its output
  bool SessionGrandchild = false;  // "session_grandchild": at start, leaves a sleeping child in
                                   // a session of its own (setsid), its output on /dev/null
};

/// Reads a scenario from JSON:
///
///     {"functions": {"f": {"parameters": [{"name": "a", "type": "string",
///       "allow_null": true}], "variadic_parameter": {...}, "return_type": ["list","string"],
///       "description": "d", "impl": "echo"|"concat"|"crash"|"hang", "result": "HEX",
///       "status": {"code": 13, "message": "boom"}}},
///      "setup_error": {"code": 2, "message": "m"}, "stderr": "text", "setup_stderr": "text",
///      "calllog": "/path", "grandchild": true, "session_grandchild": true}
///
/// A type is any JSON value, written as its compact JSON; "type_text" and "return_type_text"
/// give the bytes as they are instead (for broken types).
errors::Result<Scenario> ParseScenario(std::string_view json);

}  // namespace ovpolicy::policy_plugin::plugins
