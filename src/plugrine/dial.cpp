#include "plugrine/dial.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

namespace ovpolicy::plugrine {
namespace {

// Splits "HOST:PORT" ("[V6]:PORT" for IPv6); false without a port.
bool SplitHostPort(const std::string& addr, std::string& host, std::string& port) {
  const std::size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return false;
  host = addr.substr(0, colon);
  port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return true;
}

std::string V6Target(const std::string& ip, const std::string& port) {
  return "ipv6:[" + ip + "]:" + port;
}

const char* CodeName(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK: return "OK";
    case grpc::StatusCode::CANCELLED: return "CANCELLED";
    case grpc::StatusCode::UNKNOWN: return "UNKNOWN";
    case grpc::StatusCode::INVALID_ARGUMENT: return "INVALID_ARGUMENT";
    case grpc::StatusCode::DEADLINE_EXCEEDED: return "DEADLINE_EXCEEDED";
    case grpc::StatusCode::NOT_FOUND: return "NOT_FOUND";
    case grpc::StatusCode::ALREADY_EXISTS: return "ALREADY_EXISTS";
    case grpc::StatusCode::PERMISSION_DENIED: return "PERMISSION_DENIED";
    case grpc::StatusCode::RESOURCE_EXHAUSTED: return "RESOURCE_EXHAUSTED";
    case grpc::StatusCode::FAILED_PRECONDITION: return "FAILED_PRECONDITION";
    case grpc::StatusCode::ABORTED: return "ABORTED";
    case grpc::StatusCode::OUT_OF_RANGE: return "OUT_OF_RANGE";
    case grpc::StatusCode::UNIMPLEMENTED: return "UNIMPLEMENTED";
    case grpc::StatusCode::INTERNAL: return "INTERNAL";
    case grpc::StatusCode::UNAVAILABLE: return "UNAVAILABLE";
    case grpc::StatusCode::DATA_LOSS: return "DATA_LOSS";
    case grpc::StatusCode::UNAUTHENTICATED: return "UNAUTHENTICATED";
    default: return nullptr;
  }
}

}  // namespace

std::string StatusText(const grpc::Status& status) {
  const char* name = CodeName(status.error_code());
  std::string out = "gRPC status ";
  out += name != nullptr ? name : std::to_string(static_cast<int>(status.error_code()));
  if (!status.error_message().empty()) out += ": " + status.error_message();
  return out;
}

errors::Result<std::string> DialTarget(const runner::NetAddr& addr) {
  if (addr.network == "unix") return "unix:" + addr.address;
  if (addr.network != "tcp") return errors::Error("unknown address type: " + addr.network);
  std::string host, port;
  if (!SplitHostPort(addr.address, host, port)) {
    return errors::Error("address " + addr.address + ": missing port in address");
  }
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return "ipv4:" + host + ":" + port;
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return V6Target(host, port);
  // A host name: its first address, as the handshake resolved it.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return errors::Error("lookup " + addr.address + ": " + gai_strerror(rc));
  char text[INET6_ADDRSTRLEN] = {};
  std::string target;
  if (res->ai_family == AF_INET) {
    auto* sa = reinterpret_cast<sockaddr_in*>(res->ai_addr);
    inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text);
    target = "ipv4:" + std::string(text) + ":" + std::to_string(ntohs(sa->sin_port));
  } else {
    auto* sa = reinterpret_cast<sockaddr_in6*>(res->ai_addr);
    inet_ntop(AF_INET6, &sa->sin6_addr, text, sizeof text);
    target = V6Target(text, std::to_string(ntohs(sa->sin6_port)));
  }
  freeaddrinfo(res);
  return target;
}

errors::Result<std::shared_ptr<grpc::Channel>> dialGRPCConn(
    const std::optional<TLSConfig>& tls, const std::string& target,
    const std::vector<std::shared_ptr<GRPCDialOption>>& extra) {
  grpc::ChannelArguments args;
  std::shared_ptr<grpc::ChannelCredentials> creds;
  if (tls) {
    grpc::SslCredentialsOptions opts;
    opts.pem_root_certs = tls->rootCAsPem;
    opts.pem_private_key = tls->own.keyPem.text();
    opts.pem_cert_chain = tls->own.certPem;
    creds = grpc::SslCredentials(opts);
    args.SetSslTargetNameOverride(tls->serverName);
  } else {
    creds = grpc::InsecureChannelCredentials();
  }
  args.SetMaxReceiveMessageSize(kMaxGRPCMessage);
  args.SetMaxSendMessageSize(kMaxGRPCMessage);
  // Local plugin traffic never goes through a proxy named by http_proxy and the like.
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  // Each connection stands alone: no subchannel shared with another client's connection.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>> interceptors;
  for (const auto& opt : extra) {
    if (!opt) continue;
    if (opt->arguments) opt->arguments(args);
    if (opt->interceptor) {
      if (auto made = opt->interceptor()) interceptors.push_back(std::move(made));
    }
  }
  auto channel = grpc::experimental::CreateCustomChannelWithInterceptors(target, creds, args,
                                                                         std::move(interceptors));
  if (!channel) return errors::Error("cannot open a connection to " + target);
  return channel;
}

}  // namespace ovpolicy::plugrine
