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
  o.pem_root_certs = tls->rootCAsPem;
  o.pem_private_key = tls->own.keyPem.text();
  o.pem_cert_chain = tls->own.certPem;
  return grpc::SslCredentials(o);
}

std::shared_ptr<grpc::ServerCredentials> BrokerServerCredentials(
    const std::optional<TLSConfig>& tls) {
  if (!tls) return grpc::InsecureServerCredentials();
  grpc::SslServerCredentialsOptions o(
      tls->requireClientCert ? GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY
                             : GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE);
  o.pem_root_certs = tls->clientCAsPem;
  o.pem_key_cert_pairs.push_back({tls->own.keyPem.text(), tls->own.certPem});
  return grpc::SslServerCredentials(o);
}

grpc::ChannelArguments BrokerChannelArgs(const std::optional<TLSConfig>& tls) {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(INT_MAX);
  args.SetMaxSendMessageSize(INT_MAX);
  // gRPC would otherwise route loopback plugin traffic through http_proxy and its kin.
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  if (tls && !tls->serverName.empty()) args.SetSslTargetNameOverride(tls->serverName);
  return args;
}

errors::Result<std::string> GRPCTargetFor(const runner::NetAddr& addr) {
  if (addr.network == "unix") return "unix:" + addr.address;
  if (addr.network != "tcp") return errors::Error("unknown address type: " + addr.network);
  if (auto err = ResolveTCP(addr.address)) return *err;
  const std::size_t colon = addr.address.rfind(':');
  std::string host = addr.address.substr(0, colon);
  const std::string port = addr.address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0 || res == nullptr) {
    return errors::Error("lookup " + addr.address + ": " + gai_strerror(rc));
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
  freeaddrinfo(res);
  return target;
}

}  // namespace ovpolicy::plugrine
