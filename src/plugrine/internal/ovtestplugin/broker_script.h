// ovtestplugin's broker: none by default; with OVTESTPLUGIN_BROKER naming a script it serves the
// broker stream, sending the script's messages ("@SELF@" in an address: the plugin's own) and
// writing each message it receives to standard error as "broker received {TEXT}".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "errors/error.h"

// Thread-safety: the service handles one stream at a time.
namespace ovpolicy::plugrine::testplugin {

/// One line of a broker script.
struct BrokerStep {
  enum class Kind { Send, Sleep, Flood };
  Kind Kind = Kind::Send;
  std::string Message;  // Send, Flood: the ConnInfo, serialized
  long N = 0;           // Sleep: milliseconds; Flood: how many copies, ids counting up from 1
};

/// Reads a script: one step a line, `{CONNINFO TEXT}`, `sleep MS` or `flood N {CONNINFO TEXT}`;
/// blank lines and `#` lines are skipped.
errors::Result<std::vector<BrokerStep>> ParseBrokerScript(std::string_view text);

/// The scripted broker service.
class BrokerService {
 public:
  virtual ~BrokerService() = default;
  /// The service to register.
  virtual grpc::Service* Service() = 0;
  /// The plugin's own address, which stands in for "@SELF@" in the addresses of the script.
  virtual void SetSelf(const std::string& address) = 0;
};

/// The broker service the environment asks for, or null (no broker). A script that cannot be
/// read is the error.
errors::Result<std::shared_ptr<BrokerService>> BrokerServiceFromEnv();

}  // namespace ovpolicy::plugrine::testplugin
