#include "plugrine/callers.h"

namespace ovpolicy::plugrine {

HandshakeConfig PolicyHandshake() {
  return {1, std::string(kPolicyCookieKey), std::string(kPolicyCookieValue)};
}

HandshakeConfig ProviderHandshake() {
  return {4, std::string(kProviderCookieKey), std::string(kProviderCookieValue)};
}

std::shared_ptr<ClientConfig> PolicyPluginConfig(const std::string& path, WriterPtr stderrBuffer,
                                                 vyrlog::LoggerPtr logger) {
  auto c = std::make_shared<ClientConfig>();
  c->Handshake = PolicyHandshake();
  c->Plugins = PluginSet{{"plugin", nullptr}};
  c->Cmd = cmdrunner::Command{path, {}, {}};
  c->AutoMTLS = true;
  c->AllowedProtocols = std::vector<Protocol>{std::string(kProtocolGRPC)};
  c->Stderr = std::move(stderrBuffer);
  c->Logger = std::move(logger);
  return c;
}

std::shared_ptr<ClientConfig> ProviderPluginConfig(const std::string& path,
                                                   vyrlog::LoggerPtr logger) {
  auto c = std::make_shared<ClientConfig>();
  c->Handshake = ProviderHandshake();
  c->VersionedPlugins =
      std::map<int, PluginSet>{{5, {{"provider", nullptr}}}, {6, {{"provider", nullptr}}}};
  c->Cmd = cmdrunner::Command{path, {}, {}};
  c->AutoMTLS = true;
  c->AllowedProtocols = std::vector<Protocol>{std::string(kProtocolGRPC)};
  c->StartTimeout = std::chrono::seconds(60);
  c->Stderr = vyrlog::DiscardOutput();
  c->SyncStdout = vyrlog::DiscardOutput();
  c->SyncStderr = vyrlog::DiscardOutput();
  c->Logger = std::move(logger);
  c->Managed = true;
  return c;
}

}  // namespace ovpolicy::plugrine
