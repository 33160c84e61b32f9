// Client::GetClient: the protocol client of a handshaken plugin, made once, by the table of
// wire protocols.
#include <map>

#include "plugrine/client.h"
#include "plugrine/grpc_client.h"
#include "sync/mutex.h"

namespace ovpolicy::plugrine {
namespace {

// The wire protocols a client connects with, guarded by protocolTableMu.
sync::Mutex protocolTableMu;
// Made on first use and never deleted, so a call during process exit still finds it. std::less<>
// lets find take a string_view without building a string. Callers hold protocolTableMu while they
// use the reference.
std::map<std::string, ProtocolClientFactory, std::less<>>& ProtocolTable() {
  static auto* table = new std::map<std::string, ProtocolClientFactory, std::less<>>{
      {std::string(kProtocolGRPC), NewGRPCClient},
  };
  return *table;
}

sync::Mutex muxerFactoryMu;
GRPCMuxerFactory& MuxerFactory() {
  static auto* factory = new GRPCMuxerFactory();
  return *factory;
}

}  // namespace

void SetGRPCMuxerFactory(GRPCMuxerFactory factory) {
  sync::MutexLock lock(muxerFactoryMu);
  MuxerFactory() = std::move(factory);
}

void SetProtocolClientFactory(std::string_view name, ProtocolClientFactory factory) {
  if (name == kProtocolGRPC) return;  // gRPC's client is built in
  sync::MutexLock lock(protocolTableMu);
  // An empty factory takes the name out, after which GetClient reports it as an unknown protocol.
  // Removing a name that is not in the table changes nothing.
  if (factory) {
    ProtocolTable()[std::string(name)] = std::move(factory);
  } else if (auto it = ProtocolTable().find(name); it != ProtocolTable().end()) {
    ProtocolTable().erase(it);
  }
}

errors::Result<std::shared_ptr<GRPCMuxer>> Client::GetGRPCMuxer(const runner::NetAddr& address,
                                                                bool grpc) {
  // A null multiplexer is a success here: it means that connections are not shared.
  if (!grpc || !config_->GRPCBrokerMultiplex) {
    return std::shared_ptr<GRPCMuxer>();
  }
  bool first = false;
  std::call_once(grpcMuxerOnce_, [&] {
    first = true;
    GRPCMuxerFactory make;
    {
      sync::MutexLock lock(muxerFactoryMu);
      // Copied so that the factory runs after muxerFactoryMu is released; a slow one does not hold
      // up SetGRPCMuxerFactory.
      make = MuxerFactory();
    }
    if (!make) return;
    auto made = make(logger_, address);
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
  sync::MutexLock lock(l_);
  // l_ stays held from this check until client_ is stored, so two threads calling at once get the
  // same client.
  if (client_) return client_;
  ProtocolClientFactory make;
  {
    sync::MutexLock tableLock(protocolTableMu);
    auto it = ProtocolTable().find(protocol_);
    if (it != ProtocolTable().end()) make = it->second;
  }
  if (!make) return errors::Error("unknown server protocol: " + protocol_);
  ConnectSettings s;
  s.Config = config_.get();
  s.Address = *address_;
  s.Protocol = protocol_;
  s.Logger = logger_;
  s.Done = done_.Ctx;
  s.Translator = runner_;
  s.UnixSocket = unixSocketCfg_;
  // The factory may call this while GetClient still holds l_. It therefore captures the address
  // and the protocol check by value, and GetGRPCMuxer does not take l_.
  s.Muxer = [this, address = *address_, grpc = protocol_ == kProtocolGRPC] {
    return GetGRPCMuxer(address, grpc);
  };
  auto made = make(s);
  // client_ stays empty after a failure, so the next call builds again.
  if (!made.ok()) return made.error();
  client_ = made.value();
  return client_;
}

}  // namespace ovpolicy::plugrine
