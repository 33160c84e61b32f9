/*
 * Lets two processes open further gRPC connections by service id, agreeing on each through
 * messages on one shared stream. Run files every incoming message under its id: requests to knock
 * go to the server table, addresses and acks to the client table, where a dial waits for them.
 * Without multiplexing, the accepting side listens on loopback and announces its address; with it,
 * the dialling side knocks, waits for the ack and then opens a stream through the muxer. Close
 * fires doneCh_, which ends the servers and knock listeners, and Wait joins the broker's threads.
 */
#include "plugrine/grpc_broker.h"

#include "plugrine/conn_fd.h"

#include <condition_variable>

#include "plugrine/grpc_broker_creds.h"
#include "plugrine/grpc_broker_net.h"
#include "stdlog/log.h"
#include "sync/mutex.h"

namespace ovpolicy::plugrine {

using ::plugin::ConnInfo;

namespace {

// The knock sub-message in its one-line text form.
std::string KnockText(const ConnInfo& m) {
  if (!m.has_knock()) return "<nil>";
  std::string out = "{";
  out += OneLineText(m.knock());
  out += '}';
  return out;
}

// Hands a shared interceptor factory to a channel, which wants factories of its own.
class SharedInterceptorFactory final
    : public grpc::experimental::ClientInterceptorFactoryInterface {
 public:
  explicit SharedInterceptorFactory(
      std::shared_ptr<grpc::experimental::ClientInterceptorFactoryInterface> f)
      : f_(std::move(f)) {}
  grpc::experimental::Interceptor* CreateClientInterceptor(
      grpc::experimental::ClientRpcInfo* info) override {
    return f_->CreateClientInterceptor(info);
  }

 private:
  std::shared_ptr<grpc::experimental::ClientInterceptorFactoryInterface> f_;
};

}  // namespace

// One pending entry: a one-message slot and the claim signal.
struct GRPCBroker::Pending {
  sync::Mutex mu;
  std::condition_variable cv;
  std::optional<ConnInfo> msg;
  std::shared_ptr<Signal> claim = std::make_shared<Signal>();

  // Files `m` when the slot is free; `observer` hears of it before any waiter can take it.
  void Offer(const ConnInfo& m, GRPCBrokerObserver* observer) {
    sync::MutexLock lock(mu);
    const bool filed = !msg;
    // The observer runs with mu held, so it must not wait for another thread that needs this
    // entry.
    if (observer) observer->OnFiled(m, filed);
    // A message that finds the slot full is dropped, not queued; the one filed first stays until a
    // waiter takes it.
    if (!filed) return;
    msg = m;
    cv.notify_all();
  }
  // Wakes the waiters, which then look at their signals.
  void Poke() {
    // Taking mu closes the gap between a waiter's look at its signals and its sleep; a
    // notification falling into that gap would be lost.
    sync::MutexLock lock(mu);
    cv.notify_all();
  }
};

// Both tables under one lock.
struct GRPCBroker::Tables {
  sync::Mutex mu;
  std::map<std::uint32_t, std::shared_ptr<Pending>> client, server;

  std::shared_ptr<Pending> Get(std::map<std::uint32_t, std::shared_ptr<Pending>>& table,
                               std::uint32_t id) {
    sync::MutexLock lock(mu);
    // Whichever comes first, the message or its waiter, creates the entry, and the other finds the
    // same one.
    auto& slot = table[id];
    if (!slot) slot = std::make_shared<Pending>();
    return slot;
  }
  // Removes the entry of `id` only when it is `entry`: a newer entry under the same id stays.
  void RemoveIf(std::map<std::uint32_t, std::shared_ptr<Pending>>& table, std::uint32_t id,
                const std::shared_ptr<Pending>& entry) {
    sync::MutexLock lock(mu);
    auto it = table.find(id);
    if (it != table.end() && it->second == entry) table.erase(it);
  }
};

namespace {

// A multiplexed accept listener whose close also ends the service's server entry.
class RmListener final : public NetListener {
 public:
  RmListener(std::shared_ptr<NetListener> inner, std::function<void()> rm)
      : inner_(std::move(inner)), rm_(std::move(rm)) {}
  errors::Result<std::shared_ptr<NetConn>> Accept() override { return inner_->Accept(); }
  runner::NetAddr Addr() override { return inner_->Addr(); }
  std::optional<errors::Error> Close() override {
    // A failed close leaves the server entry in place, so a later Close can still remove it;
    // call_once keeps repeated closes from running rm_ twice.
    if (auto err = inner_->Close()) return err;
    std::call_once(once_, rm_);
    return std::nullopt;
  }

 private:
  std::shared_ptr<NetListener> inner_;
  std::function<void()> rm_;
  std::once_flag once_;
};

}  // namespace

// The tables are held by a shared pointer because expiry timers and multiplexed listeners keep
// weak references to them, which may outlive the broker.
GRPCBroker::GRPCBroker(std::shared_ptr<grpc::Channel> conn, std::optional<TLSConfig> tls,
                       std::shared_ptr<runner::AddrTranslator> addrTranslator,
                       std::shared_ptr<GRPCMuxer> muxer, GRPCBrokerOptions options)
    : streamer_(std::make_unique<GRPCBrokerClientImpl>(std::move(conn))),
      tls_(std::move(tls)),
      addrTranslator_(std::move(addrTranslator)),
      muxer_(std::move(muxer)),
      options_(std::move(options)),
      timers_(options_.Timers ? options_.Timers : TimerService::Shared()),
      tables_(std::make_shared<Tables>()) {}

// Joins the broker's threads, so the broker must not be destroyed on one of them: a thread cannot
// join itself.
GRPCBroker::~GRPCBroker() { Wait(); }

void GRPCBroker::Start() {
  AddThread([this] { (void)streamer_->StartStream(); });
  AddThread([this] { (void)Run(); });
}

void GRPCBroker::AddThread(std::function<void()> fn) {
  sync::MutexLock lock(threadsMu_);
  // Once Wait has begun, fn is dropped instead of started, because nobody would be left to join
  // its thread.
  if (joined_) return;
  threads_.emplace_back(std::move(fn));
}

void GRPCBroker::Wait() {
  // Closing comes first: the knock listeners leave their loops only when their claim or doneCh_
  // fires, and the joins below would otherwise hang.
  Close();
  std::vector<std::thread> threads;
  {
    sync::MutexLock lock(threadsMu_);
    joined_ = true;
    // The threads are joined outside the lock, so one that calls AddThread meanwhile is turned
    // away rather than deadlocked. A second Wait finds the vector empty and joins nothing.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

// fetch_add returns the value before the addition, so a counter at 4 becomes 5 and the caller gets
// 5; concurrent callers get different ids.
std::uint32_t GRPCBroker::NextId() { return nextId_.fetch_add(1) + 1; }

// Signals the end without waiting for it; Wait is the call that also joins the threads.
void GRPCBroker::Close() {
  streamer_->Close();
  doneCh_.Fire();
}

std::pair<std::size_t, std::size_t> GRPCBroker::PendingCounts() {
  // One lock covers both sizes, client first, so they belong to the same moment.
  sync::MutexLock lock(tables_->mu);
  return {tables_->client.size(), tables_->server.size()};
}

std::shared_ptr<GRPCBroker::Pending> GRPCBroker::GetClientStream(std::uint32_t id) {
  return tables_->Get(tables_->client, id);
}

std::shared_ptr<GRPCBroker::Pending> GRPCBroker::GetServerStream(std::uint32_t id) {
  return tables_->Get(tables_->server, id);
}

void GRPCBroker::RemoveClientStream(std::uint32_t id, const std::shared_ptr<Pending>& entry) {
  tables_->RemoveIf(tables_->client, id, entry);
}

void GRPCBroker::RemoveServerStream(std::uint32_t id, const std::shared_ptr<Pending>& entry) {
  tables_->RemoveIf(tables_->server, id, entry);
}

void GRPCBroker::PlainLog(const std::string& message) {
  if (options_.PlainLog) {
    options_.PlainLog(message);
  } else {
    stdlog::Print(message);
  }
}

// Loops until Recv fails and returns that error; from then on no dial or knock listener gets
// another message.
errors::Error GRPCBroker::Run() {
  while (true) {
    auto r = streamer_->Recv();
    if (!r.ok()) return r.error();
    const ConnInfo& m = r.value();
    std::shared_ptr<Pending> p;
    // A knock without ack asks this side for a stream; an ack or an address is meant for a dial
    // made here. Only the client entry gets an expiry timer, so a knock that arrives before
    // AcceptMux is kept until the listener of its id takes it.
    if (m.has_knock() && m.knock().knock() && !m.knock().ack()) {
      p = GetServerStream(m.service_id());
    } else {
      p = GetClientStream(m.service_id());
      // Each message gets its own expiry; the entry goes when it is the one still stored.
      std::weak_ptr<Tables> tables = tables_;
      timers_->After(options_.Timeout, [tables, p, id = m.service_id()] {
        if (auto t = tables.lock()) t->RemoveIf(t->client, id, p);
      });
    }
    p->Offer(m, options_.Observer.get());
  }
}

std::optional<errors::Error> GRPCBroker::Send(const ConnInfo& msg) {
  auto err = streamer_->Send(msg);
  // The observer hears only of messages that were sent, and after the send, so a quick reply may
  // be filed before this call.
  if (!err && options_.Observer) options_.Observer->OnSent(msg);
  return err;
}

std::optional<errors::Error> GRPCBroker::Announce(std::uint32_t id, runner::NetAddr addr) {
  // The address goes through the translator before it is sent, as DialWithOptions does with one it
  // receives; when translation fails, nothing is sent.
  if (addrTranslator_) {
    auto t = addrTranslator_->HostToPlugin(addr);
    if (!t.ok()) return t.error();
    addr = t.value();
  }
  ConnInfo m;
  m.set_service_id(id);
  m.set_network(addr.Network);
  m.set_address(addr.Address);
  return Send(m);
}

errors::Result<std::shared_ptr<NetListener>> GRPCBroker::Accept(std::uint32_t id) {
  if (Multiplexed()) return AcceptMux(id);
  return AcceptDirect(id);
}

errors::Result<std::shared_ptr<NetListener>> GRPCBroker::AcceptDirect(std::uint32_t id) {
  // The listener is open before its address goes out, so a peer that dials at once finds the port.
  // If the announcement fails, the listener is closed, since no peer would learn of it.
  auto l = ServerListenerTcp();
  if (!l.ok()) return l.error();
  if (auto err = Announce(id, l.value()->Addr())) {
    (void)l.value()->Close();
    return *err;
  }
  return std::shared_ptr<NetListener>(l.value());
}

errors::Result<std::shared_ptr<NetListener>> GRPCBroker::AcceptMux(std::uint32_t id) {
  std::shared_ptr<Pending> p = GetServerStream(id);
  // The muxer's listener exists before any knock is answered: a knock that came first would
  // otherwise be refused for want of a listener, and the stream it opens never accepted.
  std::shared_ptr<NetListener> inner = muxer_->Listener(id, p->claim);
  // This thread uses the broker itself, which is why it is started through AddThread: Wait joins
  // it before the members go away.
  AddThread([this, id, p] {
    if (auto err = ListenForKnocks(id, p)) {
      PlainLog("[ERR]: error listening for knocks, id: " + std::to_string(id) +
               ", error: " + err->Message());
    }
  });
  // The close callback holds the entry and a weak reference to the tables but not the broker, so
  // it may run after the broker is gone. Firing the claim ends ListenForKnocks.
  std::weak_ptr<Tables> tables = tables_;
  return std::shared_ptr<NetListener>(std::make_shared<RmListener>(inner, [p, tables, id] {
    p->claim->Fire();
    if (auto t = tables.lock()) t->RemoveIf(t->server, id, p);
  }));
}

std::optional<errors::Error> GRPCBroker::ListenForKnocks(std::uint32_t id,
                                                         const std::shared_ptr<Pending>& p) {
  // The entry owns the claim, and the claim keeps this callback; a strong pointer here would form
  // a cycle that keeps the entry alive.
  std::weak_ptr<Pending> weak = p;
  auto poke = [weak] {
    if (auto e = weak.lock()) e->Poke();
  };
  p->claim->OnFire(poke);
  doneCh_.OnFire(poke);  // the broker's close ends the listener too, so its thread can be joined
  while (true) {
    ConnInfo m;
    {
      sync::MutexLock lock(p->mu);
      while (!(p->msg.has_value() || p->claim->Fired() || doneCh_.Fired())) lock.Wait(p->cv);
      // A fired signal wins over a message in the slot, so a knock that arrives together with the
      // close is left unanswered.
      if (p->claim->Fired() || doneCh_.Fired()) return std::nullopt;
      m = std::move(*p->msg);
      // Emptying the slot lets Run file the next knock, so one listener can serve many dials.
      p->msg.reset();
    }
    // A malformed knock ends the loop, and with it the answering of later knocks for this id; the
    // thread started in AcceptMux logs the error.
    if (m.service_id() != id) {
      return errors::Error("knock received with wrong service ID; expected " + std::to_string(id) +
                           " but got " + std::to_string(m.service_id()));
    }
    if (!m.has_knock() || !m.knock().knock() || m.knock().ack()) {
      return errors::Error("knock received for service ID " + std::to_string(id) +
                           " with incorrect values; knock=" + KnockText(m));
    }
    // A refusal does not end the loop. Its text travels in the ack, and the dialling side's Knock
    // returns it as its own error.
    std::optional<errors::Error> knockErr = muxer_->AcceptKnock(id);
    ConnInfo ack;
    ack.set_service_id(id);
    ack.mutable_knock()->set_knock(true);
    ack.mutable_knock()->set_ack(true);
    if (knockErr) ack.mutable_knock()->set_error(knockErr->Message());
    if (auto err = Send(ack)) {
      return errors::Error("error sending back knock acknowledgement: " + err->Message(), *err);
    }
  }
}

errors::Result<std::shared_ptr<grpc::Channel>> GRPCBroker::Dial(std::uint32_t id) {
  return DialWithOptions(id, GRPCDialOptions{});
}

errors::Result<std::shared_ptr<grpc::Channel>> GRPCBroker::DialWithOptions(
    std::uint32_t id, const GRPCDialOptions& options) {
  if (Multiplexed()) return DialMux(id, options);
  // This creates the entry if the announcement has not arrived yet, so a dial may come before the
  // matching accept.
  std::shared_ptr<Pending> p = GetClientStream(id);
  ConnInfo m;
  {
    sync::MutexLock lock(p->mu);
    // The deadline is fixed before the loop, so wakeups without a message do not extend the wait.
    const auto giveUp = std::chrono::steady_clock::now() + options_.Timeout;
    while (!(p->msg.has_value()) && lock.WaitUntil(p->cv, giveUp)) {}
    // The slot decides, not the result of the wait: a message filed just as the time ran out still
    // counts.
    if (!(p->msg.has_value())) {
      return errors::Error("timeout waiting for connection info");
    }
    m = std::move(*p->msg);
    p->msg.reset();
  }
  // With the used entry out of the table, the next message under this id gets a fresh one. The
  // timer that Run armed then finds a different entry or none, and removes nothing.
  if (p->claim->Fire()) RemoveClientStream(id, p);
  runner::NetAddr addr{m.network(), m.address()};
  if (addrTranslator_) {
    auto t = addrTranslator_->PluginToHost(addr);
    if (!t.ok()) return t.error();
    addr = t.value();
  }
  auto target = GRPCTargetFor(addr);
  if (!target.ok()) return target.error();
  if (options_.Observer) options_.Observer->OnDialTarget(id, target.value());
  return OpenChannel(target.value(), options);
}

errors::Result<std::shared_ptr<grpc::Channel>> GRPCBroker::OpenChannel(
    const std::string& target, const GRPCDialOptions& options) {
  // A channel made here connects lazily, so success does not show that the target answers; the
  // first call finds out.
  grpc::ChannelArguments args = BrokerChannelArgs(tls_);
  for (const auto& apply : options.Args) apply(args);
  auto creds = BrokerChannelCredentials(tls_);
  if (options.Interceptors.empty()) return grpc::CreateCustomChannel(target, creds, args);
  std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>> factories;
  for (const auto& f : options.Interceptors) {
    factories.push_back(std::make_unique<SharedInterceptorFactory>(f));
  }
  return grpc::experimental::CreateCustomChannelWithInterceptors(target, creds, args,
                                                                 std::move(factories));
}

errors::Result<std::shared_ptr<grpc::Channel>> GRPCBroker::DialMux(std::uint32_t id,
                                                                   const GRPCDialOptions& options) {
  // A channel over a descriptor connects once and never again: its one connection attempt,
  // knock included, runs now, and its failure is the dial's.
  auto conn = MuxDial(id);
  if (!conn.ok()) return conn.error();
  std::vector<std::shared_ptr<GRPCDialOption>> extra;
  // Each function becomes an option of its own with the other half null, arguments first and
  // interceptors after them.
  for (const auto& apply : options.Args) {
    extra.push_back(std::make_shared<GRPCDialOption>(GRPCDialOption{apply, nullptr}));
  }
  for (const auto& f : options.Interceptors) {
    extra.push_back(std::make_shared<GRPCDialOption>(GRPCDialOption{
        nullptr, [f]() -> std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface> {
          return std::make_unique<SharedInterceptorFactory>(f);
        }}));
  }
  auto over = DialGRPCOverConn(conn.value(), tls_, extra);
  if (!over.ok()) return over.error();
  // The owning pointer keeps the splice alive after this function's own copy of it is gone; the
  // bare channel would lose its copies on return.
  return over.value().Owning();
}

errors::Result<std::shared_ptr<NetConn>> GRPCBroker::MuxDial(std::uint32_t id) {
  // The lock spans knock and stream because Dial takes no id: with knocks for 3 and 4 both
  // answered, nothing would tell which service the next stream is for. The price is that a missing
  // ack holds up other multiplexed dials for up to the timeout.
  sync::MutexLock lock(dialMutex_);
  if (auto err = Knock(id)) {
    return errors::Error("failed to knock before dialling client: " + err->Message(), *err);
  }
  return muxer_->Dial();
}

std::optional<errors::Error> GRPCBroker::Knock(std::uint32_t id) {
  ConnInfo req;
  req.set_service_id(id);
  req.mutable_knock()->set_knock(true);
  if (auto err = Send(req)) return err;
  // The ack may already be in: Run then made the entry, and this call finds it with the message
  // inside.
  std::shared_ptr<Pending> p = GetClientStream(id);
  ConnInfo m;
  {
    sync::MutexLock lock(p->mu);
    const auto giveUp = std::chrono::steady_clock::now() + options_.Timeout;
    while (!(p->msg.has_value()) && lock.WaitUntil(p->cv, giveUp)) {}
    if (!(p->msg.has_value())) {
      return errors::Error("timeout waiting for multiplexing knock handshake on id " +
                           std::to_string(id));
    }
    m = std::move(*p->msg);
    p->msg.reset();
  }
  const std::string sid = std::to_string(id);
  if (m.service_id() != id) {
    return errors::Error("handshake failed for multiplexing on id " + sid + "; got response for " +
                         std::to_string(m.service_id()));
  }
  // Announced addresses are filed in the same client table as acks, so the message has to prove
  // that it is an acknowledged knock.
  if (!m.has_knock() || !m.knock().knock() || !m.knock().ack()) {
    return errors::Error("handshake failed for multiplexing on id " + sid +
                         "; expected knock and ack, but got " + KnockText(m));
  }
  if (!m.knock().error().empty()) {
    return errors::Error("failed to knock for id " + sid + ": " + m.knock().error());
  }
  return std::nullopt;
}

// Blocks while the service runs and returns nothing: failures to set it up go to the plain log
// only.
void GRPCBroker::AcceptAndServe(std::uint32_t id, const GRPCServerFactory& factory) {
  if (Multiplexed()) {
    ServeMux(id, factory);
  } else {
    ServeDirect(id, factory);
  }
}

namespace {

// A built server bound to a loopback port, or why not.
struct BoundServer {
  std::unique_ptr<grpc::Server> server;
  int port = 0;
};

BoundServer BuildServer(const GRPCServerFactory& factory, int port,
                        const std::shared_ptr<grpc::ServerCredentials>& creds) {
  grpc::ServerBuilder b;
  // Another process of the same user must not share the port through SO_REUSEPORT.
  b.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  factory(b);
  BoundServer s;
  // gRPC writes the bound port through this pointer during BuildAndStart, so s must stay where it
  // is until then.
  b.AddListeningPort("127.0.0.1:" + std::to_string(port), creds, &s.port);
  s.server = b.BuildAndStart();
  // A port still at zero means the bind failed even though a server came back. Dropping that
  // server lets callers test the pointer alone.
  if (s.server && s.port == 0) {
    s.server->Shutdown();
    s.server.reset();
  }
  return s;
}

}  // namespace

void GRPCBroker::ServeDirect(std::uint32_t id, const GRPCServerFactory& factory) {
  const std::string prefix = "[ERR] plugin: plugin acceptAndServe error: ";
  int port = 0;
  {
    // The first free port of the range; the server binds it once the probe lets it go.
    auto probe = ServerListenerTcp();
    if (!probe.ok()) {
      PlainLog(prefix + probe.error().Message());
      return;
    }
    port = probe.value()->Port();
  }
  BoundServer s = BuildServer(factory, port, BrokerServerCredentials(tls_));
  if (!s.server) {
    PlainLog(prefix + "couldn't bind plugin TCP listener");
    return;
  }
  // The address is announced only once the server is running on it, so a dial that follows at once
  // is answered. If the send fails, the server is stopped, because no peer knows its port.
  if (auto err = Announce(id, runner::NetAddr{"tcp", "127.0.0.1:" + std::to_string(s.port)})) {
    PlainLog(prefix + err->Message());
    s.server->Shutdown();
    s.server->Wait();
    return;
  }
  // The server lives as long as the broker: this waits for Close.
  doneCh_.Wait();
  s.server->Shutdown();  // graceful: calls in progress finish
  s.server->Wait();
}

void GRPCBroker::ServeMux(std::uint32_t id, const GRPCServerFactory& factory) {
  const std::string prefix = "[ERR] plugin: plugin acceptAndServe error: ";
  auto l = AcceptMux(id);
  if (!l.ok()) {
    PlainLog(prefix + l.error().Message());
    return;
  }
  // The server listens nowhere: each stream the listener lets in reaches it through a socket
  // pair, TLS inside the stream.
  grpc::ServerBuilder b;
  factory(b);
  std::unique_ptr<grpc::Server> server = b.BuildAndStart();
  if (!server) {
    PlainLog(prefix + "couldn't build brokered server");
    (void)l.value()->Close();
    return;
  }
  // Two events end the service, the broker's close and the end of the accept loop, and both fire
  // this signal.
  auto stop = std::make_shared<Signal>();
  // The callback stays registered with doneCh_ after this function returns; holding the signal
  // weakly makes a later fire do nothing.
  std::weak_ptr<Signal> weakStop = stop;
  doneCh_.OnFire([weakStop] {
    if (auto st = weakStop.lock()) st->Fire();
  });
  sync::Mutex pumpsMu;
  std::vector<std::shared_ptr<ConnFd>> pumps;
  // The thread uses this function's locals by reference, so every path from here on must join it
  // before returning.
  std::thread accept([&] {
    while (true) {
      auto in = l.value()->Accept();
      if (!in.ok()) break;
      auto pump = ServeGRPCOverConn(*server, in.value(), tls_);
      // A stream that cannot be handed to the server is logged and skipped; only a failed Accept
      // ends the loop.
      if (!pump.ok()) {
        PlainLog(prefix + pump.error().Message());
        continue;
      }
      sync::MutexLock lock(pumpsMu);
      // Finished connections are swept out whenever a new one arrives, which keeps the list from
      // growing with every stream ever served.
      std::erase_if(pumps, [](const std::shared_ptr<ConnFd>& p) { return p->Done(); });
      pumps.push_back(pump.value());
    }
    stop->Fire();
  });
  stop->Wait();
  (void)l.value()->Close();  // no stream reaches the server once it shuts down
  // After the join no new stream can be handed to the server, and pumps belongs to this thread
  // alone.
  accept.join();
  // The pumps are kept until the shutdown is through, because the calls still finishing travel
  // over them.
  server->Shutdown();  // graceful: calls in progress finish
  pumps.clear();       // stops and joins the copies
  server->Wait();
}

}  // namespace ovpolicy::plugrine
