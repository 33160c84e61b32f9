/*
 * Supplies the default session configuration and checks one for use. The checks run in a fixed
 * order and the first that fails decides the message, so a record with several problems reports
 * just one.
 */
#include "skeinet/config.h"

#include <string>

#include "skeinet/header.h"

namespace ovpolicy::skeinet {

std::shared_ptr<Config> DefaultConfig() {
  auto config = std::make_shared<Config>();
  config->LogOutput = vyrlog::StderrOutput();
  return config;
}

Error VerifyConfig(const Config& config) {
  if (config.AcceptBacklog <= 0) return Error::New("backlog must be positive");
  if (config.KeepAliveInterval == Config::Duration::zero()) {
    return Error::New("keep-alive interval must be positive");
  }
  if (config.MaxStreamWindowSize < initialStreamWindow) {
    return Error::New("MaxStreamWindowSize must be larger than " +
                      std::to_string(initialStreamWindow));
  }
  // Together with the next check this demands exactly one log target. The defaults already set
  // LogOutput, so a caller who sets Logger must also clear LogOutput.
  if (config.LogOutput != nullptr && config.Logger != nullptr) {
    return Error::New("both Logger and LogOutput may not be set, select one");
  }
  if (config.LogOutput == nullptr && config.Logger == nullptr) {
    return Error::New("one of Logger or LogOutput must be set, select one");
  }
  return {};
}

}  // namespace ovpolicy::skeinet
