#include "plugrine/brokertest/fake_plugin.h"

#include <google/protobuf/text_format.h>

#include <chrono>

#include "internal/plugin/grpc_health.grpc.pb.h"
#include "plugrine/grpc_broker_stream.h"
#include "sync/mutex.h"

namespace ovpolicy::plugrine::brokertest {

using ::plugin::ConnInfo;

std::string ConnInfoText(const ConnInfo& m) {
  std::string out = "{";
  out += OneLineText(m);
  out += '}';
  return out;
}

std::optional<ConnInfo> ParseConnInfo(const std::string& text) {
  std::string body = text;
  if (body.size() >= 2 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, body.size() - 2);
  }
  ConnInfo m;
  if (!google::protobuf::TextFormat::ParseFromString(body, &m)) return std::nullopt;
  return m;
}

class FakePlugin::Service final : public ::plugin::GRPCBroker::Service {
 public:
  explicit Service(FakePlugin& owner) : owner_(owner) {}

  grpc::Status StartStream(grpc::ServerContext*,
                           grpc::ServerReaderWriter<ConnInfo, ConnInfo>* stream) override {
    {
      sync::MutexLock lock(mu);
      this->stream = stream;
      cv.notify_all();
    }
    ConnInfo m;
    while (stream->Read(&m)) {
      if (owner_.OnReceive) owner_.OnReceive(m);
      std::optional<ConnInfo> answer;
      {
        sync::MutexLock lock(mu);
        received.push_back(m);
        cv.notify_all();
        auto rule = acks.find(m.service_id());
        if (m.has_knock() && m.knock().knock() && !m.knock().ack() && rule != acks.end()) {
          answer.emplace();
          answer->set_service_id(m.service_id());
          answer->mutable_knock()->set_knock(true);
          answer->mutable_knock()->set_ack(true);
          answer->mutable_knock()->set_error(rule->second);
        }
      }
      if (answer) Write(*answer);
    }
    // No writer may still hold the stream once the handler returns.
    sync::MutexLock w(writeMu);
    sync::MutexLock lock(mu);
    this->stream = nullptr;
    cv.notify_all();
    return grpc::Status::OK;
  }

  bool Write(const ConnInfo& m) {
    sync::MutexLock w(writeMu);
    grpc::ServerReaderWriter<ConnInfo, ConnInfo>* s;
    {
      sync::MutexLock lock(mu);
      s = stream;
    }
    if (s == nullptr || !s->Write(m)) return false;
    sync::MutexLock lock(mu);
    ++sent;
    return true;
  }

  sync::Mutex writeMu;  // one writer at a time, and none once the handler ends
  sync::Mutex mu;
  std::condition_variable cv;
  grpc::ServerReaderWriter<ConnInfo, ConnInfo>* stream OV_GUARDED_BY(mu) = nullptr;
  std::vector<ConnInfo> received OV_GUARDED_BY(mu);
  std::size_t sent OV_GUARDED_BY(mu) = 0;
  std::map<std::uint32_t, std::string> acks OV_GUARDED_BY(mu);

 private:
  FakePlugin& owner_;
};

// Some service for a server without the broker's, so that it answers calls at all.
class OtherService final : public grpc::health::v1::Health::Service {};

FakePlugin::FakePlugin(bool serveBroker) : service_(std::make_unique<Service>(*this)) {
  grpc::ServerBuilder b;
  other_ = std::make_unique<OtherService>();
  b.RegisterService(serveBroker ? static_cast<grpc::Service*>(service_.get()) : other_.get());
  server_ = b.BuildAndStart();
}

FakePlugin::~FakePlugin() {
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  server_->Wait();
}

std::shared_ptr<grpc::Channel> FakePlugin::Channel() {
  return server_->InProcessChannel(grpc::ChannelArguments());
}

bool FakePlugin::WaitStream() {
  sync::MutexLock lock(service_->mu);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (service_->stream == nullptr) {
    if (!lock.WaitUntil(service_->cv, until)) return service_->stream != nullptr;
  }
  return true;
}

bool FakePlugin::Send(const ConnInfo& m) { return service_->Write(m); }

void FakePlugin::AckKnocks(std::uint32_t id, std::string error) {
  sync::MutexLock lock(service_->mu);
  service_->acks[id] = std::move(error);
}

std::size_t FakePlugin::SentCount() {
  sync::MutexLock lock(service_->mu);
  return service_->sent;
}

std::vector<ConnInfo> FakePlugin::Received() {
  sync::MutexLock lock(service_->mu);
  return service_->received;
}

bool FakePlugin::WaitReceived(std::size_t n) {
  sync::MutexLock lock(service_->mu);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (service_->received.size() < n) {
    if (!lock.WaitUntil(service_->cv, until)) return service_->received.size() >= n;
  }
  return true;
}

}  // namespace ovpolicy::plugrine::brokertest
