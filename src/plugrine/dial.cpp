/*
 * Opens gRPC client channels, either to a target string or over a socket that is already
 * connected. Both ways start from BrokerChannelArgs, let ApplyOptions add the caller's options,
 * and pass the collected interceptors along when the channel is created.
 */
#include "plugrine/dial.h"

#include <grpcpp/create_channel_posix.h>

#include "plugrine/grpc_broker_creds.h"

namespace ovpolicy::plugrine {
namespace {

using Interceptors =
    std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>>;

// Applies the caller's options to `args` and collects their interceptors.
Interceptors ApplyOptions(const std::vector<std::shared_ptr<GRPCDialOption>>& extra,
                          grpc::ChannelArguments& args) {
  Interceptors interceptors;
  for (const auto& opt : extra) {
    // Null options, empty functions and factories that come out null are skipped; the remaining
    // interceptors keep the order of extra.
    if (!opt) continue;
    if (opt->Arguments) opt->Arguments(args);
    if (opt->Interceptor) {
      if (auto made = opt->Interceptor()) interceptors.push_back(std::move(made));
    }
  }
  return interceptors;
}

}  // namespace

errors::Result<std::shared_ptr<grpc::Channel>> DialGRPCConn(
    const std::optional<TLSConfig>& tls, const std::string& target,
    const std::vector<std::shared_ptr<GRPCDialOption>>& extra) {
  grpc::ChannelArguments args = BrokerChannelArgs(tls);
  // Each connection stands alone: no subchannel shared with another client's connection.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  Interceptors interceptors = ApplyOptions(extra, args);
  auto channel = grpc::experimental::CreateCustomChannelWithInterceptors(
      target, BrokerChannelCredentials(tls), args, std::move(interceptors));
  if (!channel) return errors::Error("cannot open a connection to " + target);
  return channel;
}

errors::Result<std::shared_ptr<grpc::Channel>> DialGRPCConnFd(
    int fd, const std::vector<std::shared_ptr<GRPCDialOption>>& extra) {
  // No TLS settings here: the channel itself is plain text, and any TLS already runs beneath fd.
  grpc::ChannelArguments args = BrokerChannelArgs(std::nullopt);
  Interceptors interceptors = ApplyOptions(extra, args);
  // The target is only a label, because the socket is connected already and nothing is resolved or
  // dialled.
  auto channel = grpc::experimental::CreateCustomInsecureChannelWithInterceptorsFromFd(
      "unused", fd, args, std::move(interceptors));
  if (!channel) return errors::Error("cannot open a connection over a stream");
  return channel;
}

}  // namespace ovpolicy::plugrine
