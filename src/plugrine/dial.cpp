#include "plugrine/dial.h"

#include "plugrine/grpc_broker_creds.h"

namespace ovpolicy::plugrine {

errors::Result<std::shared_ptr<grpc::Channel>> dialGRPCConn(
    const std::optional<TLSConfig>& tls, const std::string& target,
    const std::vector<std::shared_ptr<GRPCDialOption>>& extra) {
  grpc::ChannelArguments args = BrokerChannelArgs(tls);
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
  auto channel = grpc::experimental::CreateCustomChannelWithInterceptors(
      target, BrokerChannelCredentials(tls), args, std::move(interceptors));
  if (!channel) return errors::Error("cannot open a connection to " + target);
  return channel;
}

}  // namespace ovpolicy::plugrine
