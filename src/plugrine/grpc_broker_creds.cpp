/*
 * Builds the transport settings for further broker connections from one optional TLS
 * configuration, and turns announced addresses into gRPC target strings. An absent configuration
 * gives plain transport on either end, so client and server have to agree on having one. Making a
 * target may block on a name lookup; nothing here keeps state between calls.
 */
#include "plugrine/grpc_broker_creds.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <climits>

#include "plugrine/client.h"

namespace ovpolicy::plugrine {

std::shared_ptr<grpc::ChannelCredentials> BrokerChannelCredentials(
    const std::optional<TLSConfig>& tls) {
  if (!tls) return grpc::InsecureChannelCredentials();
  grpc::SslCredentialsOptions o;
  o.pem_root_certs = tls->RootCAsPem;
  o.pem_private_key = tls->Own.KeyPem.Text();
  o.pem_cert_chain = tls->Own.CertPem;
  return grpc::SslCredentials(o);
}

std::shared_ptr<grpc::ServerCredentials> BrokerServerCredentials(
    const std::optional<TLSConfig>& tls) {
  if (!tls) return grpc::InsecureServerCredentials();
  grpc::SslServerCredentialsOptions o(
      tls->RequireClientCert ? GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY
                             : GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE);
  o.pem_root_certs = tls->ClientCAsPem;
  o.pem_key_cert_pairs.push_back({tls->Own.KeyPem.Text(), tls->Own.CertPem});
  return grpc::SslServerCredentials(o);
}

grpc::ChannelArguments BrokerChannelArgs(const std::optional<TLSConfig>& tls) {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(INT_MAX);
  args.SetMaxSendMessageSize(INT_MAX);
  // gRPC would otherwise route loopback plugin traffic through http_proxy and its kin.
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  // The "tcp" targets made below are numeric, so the server's certificate is checked against this
  // name instead of the target.
  if (tls && !tls->ServerName.empty()) args.SetSslTargetNameOverride(tls->ServerName);
  return args;
}

errors::Result<std::string> GRPCTargetFor(const runner::NetAddr& addr) {
  if (addr.Network == "unix") return "unix:" + addr.Address;
  if (addr.Network != "tcp") return errors::Error("unknown address type: " + addr.Network);
  if (auto err = ResolveTCP(addr.Address)) return *err;
  // The last colon splits host from port, so "[::1]:80" gives "[::1]" and "80"; the brackets then
  // come off because getaddrinfo takes the bare address.
  const std::size_t colon = addr.Address.rfind(':');
  std::string host = addr.Address.substr(0, colon);
  const std::string port = addr.Address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  // An address such as ":80" leaves the host empty; a null node without AI_PASSIVE resolves to
  // loopback. Of several results just the first is used.
  const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0 || res == nullptr) {
    return errors::Error("lookup " + addr.Address + ": " + gai_strerror(rc));
  }
  char ip[INET6_ADDRSTRLEN] = {};
  std::string target;
  if (res->ai_family == AF_INET6) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(res->ai_addr);
    inet_ntop(AF_INET6, &sa->sin6_addr, ip, sizeof ip);
    target = "ipv6:[" + std::string(ip) + "]:" + std::to_string(ntohs(sa->sin6_port));
  } else {
    auto* sa = reinterpret_cast<sockaddr_in*>(res->ai_addr);
    inet_ntop(AF_INET, &sa->sin_addr, ip, sizeof ip);
    target = "ipv4:" + std::string(ip) + ":" + std::to_string(ntohs(sa->sin_port));
  }
  // sa points into this list, so it is freed once the target text is built.
  freeaddrinfo(res);
  return target;
}

}  // namespace ovpolicy::plugrine
