/*
 * Opens and serves brokered gRPC connections over one multiplexer session, where a knock on the
 * broker stream settles the id before a stream is opened for it. Attach keeps the muxer and starts
 * a server and an accepting thread for each served id. StartStream reads the host's messages,
 * answers knock requests through the muxer and files the rest in answers_, where Knock, called by
 * Dial, waits for them. Stop takes the served ids out of the shared list and winds them down.
 */
#include "plugrine/internal/ovtestplugin/mux_mode_broker.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>

#include "internal/plugin/grpc_health.grpc.pb.h"
#include "plugrine/brokertest/health.h"
#include "sync/mutex.h"

namespace ovpolicy::plugrine::testplugin {

using ::plugin::ConnInfo;

std::vector<std::uint32_t> ParseServedIds(std::string_view text) {
  std::vector<std::uint32_t> ids;
  std::istringstream in{std::string(text)};
  for (std::string item; std::getline(in, item, ',');) {
    char* end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(item.c_str(), &end, 10);
    // The whole item must be digits up to its end, so "5,,6x,7" gives 5 and 7. errno catches a
    // number too big for unsigned long, and the last test drops 4294967296 where that type has 64
    // bits.
    if (!item.empty() && *end == '\0' && errno == 0 && n <= UINT32_MAX) {
      ids.push_back(static_cast<std::uint32_t>(n));
    }
  }
  return ids;
}

// One id the plugin serves: the muxer's listener for it, a server and the streams it serves.
struct MuxBroker::Served {
  // Id 5 is known as "brokered 5", the same form of name that CheckBrokered asks the other side
  // for.
  explicit Served(std::uint32_t id) : health("brokered " + std::to_string(id)) {}
  brokertest::NamedHealth health;
  std::shared_ptr<Signal> done = std::make_shared<Signal>();
  std::unique_ptr<grpc::Server> server;
  std::shared_ptr<NetListener> listener;
  std::vector<std::shared_ptr<ConnFd>> pumps;  // the accepting thread's own
  std::thread thread;
};

MuxBroker::MuxBroker(std::optional<TLSConfig> tls, std::chrono::milliseconds timeout)
    : tls_(std::move(tls)), timeout_(timeout) {}

MuxBroker::~MuxBroker() { Stop(); }

void MuxBroker::Attach(std::shared_ptr<GRPCMuxer> muxer, const std::vector<std::uint32_t>& serve) {
  {
    sync::MutexLock lock(mu_);
    muxer_ = muxer;
  }
  for (std::uint32_t id : serve) {
    auto s = std::make_unique<Served>(id);
    grpc::ServerBuilder b;
    b.RegisterService(&s->health);
    s->server = b.BuildAndStart();  // no port: its connections come from the listener
    // Without a server the id is skipped before a listener is filed, so Stop can count on a server
    // and a running thread in every entry.
    if (!s->server) continue;
    s->listener = muxer->Listener(id, s->done);
    s->thread = std::thread([this, p = s.get()] {
      while (true) {
        auto in = p->listener->Accept();
        // A failed accept ends the thread, while a stream that cannot be served, below, costs only
        // that stream.
        if (!in.ok()) return;
        auto pump = ServeGRPCOverConn(*p->server, in.value(), tls_);
        if (!pump.ok()) continue;
        // Finished connections are dropped before the new one is added, so the list does not grow
        // with every stream ever served.
        std::erase_if(p->pumps, [](const std::shared_ptr<ConnFd>& c) { return c->Done(); });
        p->pumps.push_back(pump.value());
      }
    });
    sync::MutexLock lock(mu_);
    // The thread's pointer stays good: moving the unique_ptr does not move the Served it owns.
    served_.push_back(std::move(s));
  }
}

void MuxBroker::Stop() {
  std::vector<std::unique_ptr<Served>> served;
  {
    sync::MutexLock lock(mu_);
    // The swap leaves served_ empty, so a second Stop, such as the destructor's after an explicit
    // one, finds nothing to join.
    served.swap(served_);
  }
  // Every signal fires before the first join, so the listeners wind down side by side.
  for (auto& s : served) s->done->Fire();
  for (auto& s : served) {
    s->thread.join();
    // Calls still running after 100 ms are cancelled by gRPC.
    s->server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(100));
    s->pumps.clear();  // stops and joins the copies
    s->server->Wait();
  }
}

std::optional<errors::Error> MuxBroker::Write(const ConnInfo& m) {
  sync::MutexLock lock(writeMu_);
  // The host opens the broker stream once it has connected; a dial may come first.
  const auto giveUp = std::chrono::steady_clock::now() + timeout_;
  // The deadline is fixed before the loop, so a wake-up without a stream does not lengthen the
  // wait.
  while (stream_ == nullptr && lock.WaitUntil(streamCv_, giveUp)) {}
  if (stream_ == nullptr) {
    return errors::Error("no broker stream");
  }
  if (!stream_->Write(m)) return errors::Error("broker stream closed");
  return std::nullopt;
}

grpc::Status MuxBroker::StartStream(grpc::ServerContext*,
                                    grpc::ServerReaderWriter<ConnInfo, ConnInfo>* stream) {
  {
    sync::MutexLock lock(writeMu_);
    stream_ = stream;
    streamCv_.notify_all();
  }
  ConnInfo m;
  while (stream->Read(&m)) {
    if (m.has_knock() && m.knock().knock() && !m.knock().ack()) {
      std::shared_ptr<GRPCMuxer> muxer;
      {
        sync::MutexLock lock(mu_);
        muxer = muxer_;
      }
      // A refused knock does not end the stream: it is still acknowledged, with the reason in the
      // error field, which Knock reads in the same way on its side.
      std::optional<errors::Error> err =
          muxer ? muxer->AcceptKnock(m.service_id()) : errors::Error("no session yet");
      ConnInfo ack;
      ack.set_service_id(m.service_id());
      ack.mutable_knock()->set_knock(true);
      ack.mutable_knock()->set_ack(true);
      if (err) ack.mutable_knock()->set_error(err->Message());
      if (Write(ack)) break;
      continue;
    }
    sync::MutexLock lock(mu_);
    answers_.try_emplace(m.service_id(), m);  // a slot taken already drops the message
    cv_.notify_all();
  }
  sync::MutexLock lock(writeMu_);
  // Taking writeMu_ waits for a Write in progress. gRPC ends the stream once this method returns,
  // so the pointer must be gone by then.
  stream_ = nullptr;
  return grpc::Status::OK;
}

std::optional<errors::Error> MuxBroker::Knock(std::uint32_t id) {
  const std::string sid = std::to_string(id);
  {
    sync::MutexLock lock(mu_);
    answers_.erase(id);  // an answer from before must not stand for this knock
  }
  ConnInfo req;
  req.set_service_id(id);
  req.mutable_knock()->set_knock(true);
  if (auto err = Write(req)) return err;
  ConnInfo m;
  {
    sync::MutexLock lock(mu_);
    const auto giveUp = std::chrono::steady_clock::now() + timeout_;
    // cv_ is notified for every id, so the loop checks for its own: an answer for 6 wakes a knock
    // on 5, which goes on waiting until the same deadline.
    while (!(answers_.count(id) > 0) && lock.WaitUntil(cv_, giveUp)) {}
    if (!(answers_.count(id) > 0)) {
      return errors::Error("timeout waiting for multiplexing knock handshake on id " + sid);
    }
    m = answers_[id];
    answers_.erase(id);
  }
  // Any message filed under the id ends the wait, so one that is not an acknowledged knock fails
  // here.
  if (!m.has_knock() || !m.knock().knock() || !m.knock().ack()) {
    return errors::Error("handshake failed for multiplexing on id " + sid +
                         "; expected knock and ack");
  }
  if (!m.knock().error().empty()) {
    return errors::Error("failed to knock for id " + sid + ": " + m.knock().error());
  }
  return std::nullopt;
}

errors::Result<std::shared_ptr<grpc::Channel>> MuxBroker::Dial(std::uint32_t id) {
  // The muxer's Dial takes no id, so only the order ties a stream to its knock. Holding dialMu_
  // across both keeps two dials from swapping ids.
  sync::MutexLock dial(dialMu_);
  if (auto err = Knock(id)) {
    return errors::Error("failed to knock before dialling client: " + err->Message(), *err);
  }
  std::shared_ptr<GRPCMuxer> muxer;
  {
    sync::MutexLock lock(mu_);
    muxer = muxer_;
  }
  if (!muxer) return errors::Error("no session yet");
  auto conn = muxer->Dial();
  if (!conn.ok()) return conn.error();
  auto over = DialGRPCOverConn(conn.value(), tls_, {});
  if (!over.ok()) return over.error();
  return over.value().Owning();
}

grpc::Status MuxBroker::CheckBrokered(std::uint32_t id) {
  auto channel = Dial(id);
  if (!channel.ok()) return grpc::Status(grpc::StatusCode::UNAVAILABLE, channel.error().Message());
  auto stub = grpc::health::v1::Health::NewStub(channel.value());
  grpc::ClientContext ctx;
  // The 5 seconds cover the health call alone; Dial has done its own waiting by now.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  grpc::health::v1::HealthCheckRequest req;
  req.set_service("brokered " + std::to_string(id));
  grpc::health::v1::HealthCheckResponse resp;
  return stub->Check(&ctx, req, &resp);
}

}  // namespace ovpolicy::plugrine::testplugin
