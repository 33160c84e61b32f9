// Client::GetClient: the protocol client of a handshaken plugin, made once, by the table of
// wire protocols.
#include <map>

#include "plugrine/client.h"
#include "plugrine/grpc_client.h"

namespace ovpolicy::plugrine {
namespace {

// The wire protocols a client connects with.
const std::map<std::string, ProtocolClientFactory, std::less<>>& ProtocolTable() {
  static const auto* table = new std::map<std::string, ProtocolClientFactory, std::less<>>{
      {std::string(kProtocolGRPC), newGRPCClient},
  };
  return *table;
}

std::mutex muxerFactoryMu;
GRPCMuxerFactory& MuxerFactory() {
  static auto* factory = new GRPCMuxerFactory();
  return *factory;
}

}  // namespace

void SetGRPCMuxerFactory(GRPCMuxerFactory factory) {
  std::lock_guard<std::mutex> lock(muxerFactoryMu);
  MuxerFactory() = std::move(factory);
}

errors::Result<std::shared_ptr<GRPCMuxer>> Client::getGRPCMuxer() {
  if (protocol_ != kProtocolGRPC || !config_->GRPCBrokerMultiplex) {
    return std::shared_ptr<GRPCMuxer>();
  }
  bool first = false;
  std::call_once(grpcMuxerOnce_, [&] {
    first = true;
    GRPCMuxerFactory make;
    {
      std::lock_guard<std::mutex> lock(muxerFactoryMu);
      make = MuxerFactory();
    }
    if (!make || !address_) return;
    auto made = make(logger_, *address_);
    if (made.ok()) {
      grpcMuxer_ = made.value();
    } else {
      grpcMuxerErr_ = made.error();
    }
  });
  // Only the first call reports a failure; later ones find no multiplexer.
  if (first && grpcMuxerErr_) return *grpcMuxerErr_;
  return grpcMuxer_;
}

errors::Result<std::shared_ptr<ClientProtocol>> Client::GetClient() {
  auto started = Start();
  if (!started.ok()) return started.error();
  std::lock_guard<std::mutex> lock(l_);
  if (client_) return client_;
  const auto& table = ProtocolTable();
  auto it = table.find(protocol_);
  if (it == table.end()) return errors::Error("unknown server protocol: " + protocol_);
  ConnectSettings s;
  s.config = config_.get();
  s.address = *address_;
  s.protocol = protocol_;
  s.logger = logger_;
  s.done = done_.ctx;
  s.translator = runner_;
  s.unixSocket = unixSocketCfg_;
  s.muxer = [this] { return getGRPCMuxer(); };
  auto made = it->second(s);
  if (!made.ok()) return made.error();
  client_ = made.value();
  return client_;
}

}  // namespace ovpolicy::plugrine
