/*
 * Runs several streams over one connection with a receive thread, a send thread, a ping-reply
 * thread and, if configured, a keep-alive thread. Outgoing frames are first tried straight on the
 * connection from the calling thread, then fall back to a queue that the send loop drains;
 * `writeMu_` and `queued_` keep the two routes in order. The receive loop reads frame by frame,
 * handing stream frames to the entry in the stream table and answering pings and go-aways itself.
 * An error in either loop goes through `ExitErr`, which records the reason and calls `Close`.
 * `Close` waits for both loops, so a loop must signal that it is done before it reports its error.
 */
#include "skeinet/session.h"

#include <string>

#include "skeinet/stream.h"

namespace ovpolicy::skeinet {

namespace {
// Ping replies waiting for the reply worker; a flood beyond this waits, bounded by the write
// time-out, instead of growing.
constexpr size_t kPingReplyQueue = 64;

// Tells ordinary endings of a connection from real faults by the error's text. It only decides
// whether `RecvLoop` logs; a quiet error still ends the loop and the session.
bool QuietReadError(const Error& err) {
  if (err == ErrEOF) return true;
  const std::string_view text = err.Message();
  return text.find("closed") != std::string_view::npos ||
         text.find("reset by peer") != std::string_view::npos;
}
}  // namespace

// Fills in and checks the configuration before any thread exists. `NewSession` does neither, and
// the constructor dereferences the pointer, so a direct caller must pass a non-null, usable one.
Session::SessionResult Session::Client(std::unique_ptr<Conn> conn, std::shared_ptr<Config> config) {
  if (config == nullptr) config = DefaultConfig();
  if (Error err = VerifyConfig(*config)) return err;
  return NewSession(std::move(config), std::move(conn), true);
}

// Construction and `Start` are separate because the receive thread makes streams with
// `weak_from_this()`, which yields an empty pointer until a `shared_ptr` owns the session.
std::shared_ptr<Session> Session::NewSession(std::shared_ptr<Config> config,
                                             std::unique_ptr<Conn> conn, bool client) {
  std::shared_ptr<Session> s(new Session(std::move(config), std::move(conn), client));
  s->Start();
  return s;
}

// Initializers run in the header's declaration order, so `config_` must stay declared before
// `logger_` and the queues, and `conn_` before `bufRead_`. A backlog of 0 or -3 becomes 1; cast
// unchecked, -3 would turn into an enormous capacity.
Session::Session(std::shared_ptr<Config> config, std::unique_ptr<Conn> conn, bool client)
    : nextStreamID_(client ? 1 : 2),
      config_(std::move(config)),
      logger_(config_->Logger != nullptr
                  ? config_->Logger
                  : NewLineLogger(config_->LogOutput != nullptr ? config_->LogOutput
                                                                : vyrlog::StderrOutput())),
      conn_(std::move(conn)),
      bufRead_(*conn_, readBufferSize),
      synCh_(static_cast<size_t>(config_->AcceptBacklog > 0 ? config_->AcceptBacklog : 1)),
      acceptCh_(static_cast<size_t>(config_->AcceptBacklog > 0 ? config_->AcceptBacklog : 1)),
      sendCh_(sendQueueSize),
      pingReplyCh_(kPingReplyQueue) {}

void Session::Start() {
  // `recvDoneCh_` is set before `ExitErr` because `Close`, which `ExitErr` calls on this same
  // thread, waits for that event. In the other order the thread would wait for itself.
  recvThread_ = std::thread([this] {
    Error err = RecvLoop();
    recvDoneCh_.Set();
    ExitErr(err);
  });
  sendThread_ = std::thread([this] { SendLoop(); });
  pingThread_ = std::thread([this] { PingReplies(); });
  if (config_->EnableKeepAlive) keepaliveThread_ = std::thread([this] { Keepalive(); });
}

// Destroying a `std::thread` that is still joinable terminates the process, hence the joins.
// `Close` comes first since it is what makes the loops return, and `joinable` covers a keep-alive
// thread that was not started.
Session::~Session() {
  Close();
  timers_.Stop();
  for (std::thread* t : {&recvThread_, &sendThread_, &pingThread_, &keepaliveThread_}) {
    if (t->joinable()) t->join();
  }
}

std::shared_ptr<const Addr> Session::LocalAddr() const {
  // Addresses are an optional interface of the connection. One without `HasAddr` gets a fixed
  // placeholder, so callers need no null check for that case.
  if (auto* a = dynamic_cast<const HasAddr*>(conn_.get())) return a->LocalAddr();
  return std::make_shared<SkeinetAddr>("local");
}

std::shared_ptr<const Addr> Session::RemoteAddr() const {
  if (auto* a = dynamic_cast<const HasAddr*>(conn_.get())) return a->RemoteAddr();
  return std::make_shared<SkeinetAddr>("remote");
}

Error Session::ShutdownErr() {
  sync::MutexLock lock(shutdownErrLock_);
  return shutdownErr_;
}

// ---- streams ----

Session::StreamResult Session::OpenStream() {
  if (IsClosed()) return ErrSessionShutdown;
  if (remoteGoAway_.load() == 1) return ErrRemoteNotAccepting;
  // `synCh_` serves as a counting semaphore: one entry per opened stream the peer has not
  // acknowledged, at most the backlog. With a backlog of 2, a third open blocks here, without a
  // deadline, until `EstablishStream` or `CloseStream` takes an entry out or the session closes.
  if (synCh_.Push(0, std::nullopt) != WaitResult::Ok) return ErrSessionShutdown;
  uint32_t id = nextStreamID_.load();
  for (;;) {
    // The limit is tested before the addition, so the id cannot wrap round to one already used.
    // The slot taken above is given back, since no stream will release it.
    if (id >= lastStreamID) {
      synCh_.TryPop();
      return ErrStreamsExhausted;
    }
    // Steps of two keep the parity that separates the two sides' ids. When another thread wins,
    // the exchange reloads `id`: two callers that both read 5 end up with 5 and 7, and the loser
    // repeats the limit check.
    if (nextStreamID_.compare_exchange_weak(id, id + 2)) break;
  }
  auto stream = std::make_shared<Stream>(this, weak_from_this(), id, StreamState::Init);
  {
    // The stream is registered before its SYN goes out, because the receive loop looks it up as
    // soon as the peer answers.
    sync::MutexLock lock(streamLock_);
    streams_[id] = stream;
    inflight_.insert(id);
  }
  if (config_->StreamOpenTimeout > Config::Duration::zero()) SetOpenTimeout(stream);
  if (Error err = stream->SendWindowUpdate()) {
    if (!synCh_.TryPop())
      logger_->Printf("[ERR] skeinet: aborted stream open without inflight syn semaphore");
    return err;
  }
  return stream;
}

Session::ConnResult Session::Open() {
  StreamResult r = OpenStream();
  if (!r.ok()) return r.error();
  return std::shared_ptr<Conn>(r.value());
}

void Session::SetOpenTimeout(const std::shared_ptr<Stream>& stream) {
  // The timer holds a weak pointer so that a pending time-out doesn't keep a finished stream
  // alive. `CloseStream` cancels the timer through `openTimer_`.
  std::weak_ptr<Stream> weak = stream;
  stream->openTimer_ = timers_.Schedule(Clock::now() + config_->StreamOpenTimeout, [this, weak] {
    std::shared_ptr<Stream> s = weak.lock();
    // Taking the establish signal means the peer answered in time. Otherwise the time-out closes
    // the whole session, and with it the other streams.
    if (s == nullptr || s->establishCh_.TryTake() || IsClosed()) return;
    logger_->Printf("[ERR] skeinet: aborted stream open (destination=%s): %s",
                    RemoteAddr()->String().c_str(),
                    std::string(ErrDeadlineReached.Message()).c_str());
    Close();
  });
}

Session::StreamResult Session::AcceptStream() { return AcceptStreamWithContext(trace::Context()); }

// A closed queue means the session ended, and the recorded shutdown reason is returned. Any other
// failure comes from the context; if it has no error of its own to give, the deadline text stands
// in.
Session::StreamResult Session::AcceptStreamWithContext(const trace::Context& ctx) {
  std::shared_ptr<Stream> stream;
  const WaitResult r = acceptCh_.Pop(stream, ctx.Deadline(), ctx.StopToken());
  if (r == WaitResult::Closed) return ShutdownErr();
  if (r != WaitResult::Ok) {
    std::optional<errors::Error> err = ctx.Err();
    return Error::New(err ? err->Message() : "context deadline exceeded");
  }
  if (Error err = stream->SendWindowUpdate()) return err;
  return stream;
}

Session::ConnResult Session::Accept() {
  StreamResult r = AcceptStream();
  if (!r.ok()) return r.error();
  return std::shared_ptr<Conn>(r.value());
}

int Session::NumStreams() {
  sync::MutexLock lock(streamLock_);
  return static_cast<int>(streams_.size());
}

// An id still in `inflight_` was not acknowledged, so its `synCh_` slot is released here instead
// of in `EstablishStream`. Erasing the id under the lock ensures that just one of the two finds
// it.
void Session::CloseStream(uint32_t id) {
  std::shared_ptr<Stream> gone;  // released after the lock
  sync::MutexLock lock(streamLock_);
  if (inflight_.erase(id) > 0) {
    if (!synCh_.TryPop()) logger_->Printf("[ERR] skeinet: SYN tracking out of sync");
  }
  auto it = streams_.find(id);
  if (it != streams_.end()) {
    gone = std::move(it->second);
    streams_.erase(it);
    timers_.Cancel(gone->openTimer_.exchange(0));
  }
}

void Session::EstablishStream(uint32_t id) {
  sync::MutexLock lock(streamLock_);
  if (inflight_.erase(id) == 0) {
    logger_->Printf("[ERR] skeinet: established stream without inflight SYN (no tracking entry)");
  }
  if (!synCh_.TryPop()) {
    logger_->Printf(
        "[ERR] skeinet: established stream without inflight SYN (didn't have semaphore)");
  }
}

// ---- sending ----

void Session::Deliver(SendReady& frame, Error err) {
  if (!frame.WantsResult) return;
  {
    sync::MutexLock lock(frame.Mu);
    if (frame.HasResult) return;
    frame.HasResult = true;
    frame.Result = std::move(err);
  }
  frame.Done.notify_one();
}

namespace {
std::shared_ptr<SendReady> MakeFrame(const Header& hdr, std::span<const uint8_t> body,
                                     bool wantsResult) {
  return std::make_shared<SendReady>(hdr, body, wantsResult);
}
}  // namespace

Session::Direct Session::WriteDirect(const Header& header, std::span<const uint8_t> body,
                                     bool wantsResult, std::shared_ptr<SendReady>& begun) {
  // `TryLock` keeps a caller from blocking behind another writer; on failure the frame takes the
  // queue instead.
  if (!writeMu_.TryLock()) return Direct::NotTaken;
  const Direct direct = WriteDirectLocked(header, body, wantsResult, begun);
  writeMu_.Unlock();
  return direct;
}

Session::Direct Session::WriteDirectLocked(const Header& header, std::span<const uint8_t> body,
                                           bool wantsResult, std::shared_ptr<SendReady>& begun) {
  // All three tests need `writeMu_`. An unfinished frame must be completed first, or foreign bytes
  // would land in its middle, and a non-zero `queued_` means earlier frames are waiting that this
  // one must not overtake.
  if (partial_ != nullptr || queued_.load(std::memory_order_acquire) != 0 || ShuttingDown()) {
    return Direct::NotTaken;
  }
  const std::span<const uint8_t> hdr(header.Bytes());
  const size_t total = hdr.size() + body.size();
  const size_t n = conn_->TryWrite(hdr, body);
  if (n == total) return Direct::Done;
  // Nothing reached the wire, so the caller may still queue the frame whole. Once a single byte is
  // out, the frame has to be finished through `partial_`.
  if (n == 0) return Direct::NotTaken;
  // Begun: the send loop finishes this frame before any other.
  begun = MakeFrame(header, body, wantsResult);
  partial_ = begun;
  partialDone_ = n;
  return Direct::Partial;
}

WaitResult Session::QueueFrame(std::shared_ptr<SendReady> frame, Deadline deadline) {
  // Counted before the push: counting afterwards would leave a moment in which a direct writer
  // sees zero and overtakes a frame already in the queue. A failed push takes the count back.
  queued_.fetch_add(1, std::memory_order_acq_rel);
  const WaitResult r = sendCh_.Push(std::move(frame), deadline);
  if (r != WaitResult::Ok) queued_.fetch_sub(1, std::memory_order_acq_rel);
  return r;
}

bool Session::TryQueueFrame(std::shared_ptr<SendReady> frame) {
  queued_.fetch_add(1, std::memory_order_acq_rel);
  if (sendCh_.TryPush(std::move(frame))) return true;
  queued_.fetch_sub(1, std::memory_order_acq_rel);
  return false;
}

namespace {
// A frame without bytes that wakes the send loop to finish a frame begun directly.
std::shared_ptr<SendReady> WakeFrame() { return std::make_shared<SendReady>(); }
}  // namespace

Error Session::WaitForSendErr(const Header& hdr, std::span<const uint8_t> body) {
  // One deadline covers both the wait for queue room and the wait for the result, so the two
  // together stay within a single write time-out.
  const auto deadline = Clock::now() + config_->ConnectionWriteTimeout;
  std::shared_ptr<SendReady> frame;
  const Direct direct = WriteDirect(hdr, body, true, frame);
  if (direct == Direct::Done) return {};
  if (direct == Direct::Partial) {
    // The loop finishes the frame with whatever it writes next; a full queue wakes it anyway.
    (void)QueueFrame(WakeFrame(), deadline);
  } else {
    frame = MakeFrame(hdr, body, true);
    switch (QueueFrame(frame, deadline)) {
      case WaitResult::Ok: break;
      case WaitResult::Timeout: return ErrConnectionWriteTimeout;
      default: return ErrSessionShutdown;
    }
  }
  SendReady& sent = *frame;
  sync::MutexLock lock(sent.Mu);
  while (!sent.HasResult) {
    // `HasResult` is tested again after a time-out, so a result that arrives just at the deadline
    // is still returned.
    if (!lock.WaitUntil(sent.Done, deadline) && !sent.HasResult) {
      // Giving up: the frame may still be written later, from a copy of its own.
      if (sent.Body != nullptr) {
        sent.OwnBody.assign(sent.Body, sent.Body + sent.BodyLen);
        sent.Body = sent.OwnBody.data();
      }
      return ShuttingDown() ? ErrSessionShutdown : ErrConnectionWriteTimeout;
    }
  }
  return sent.Result;
}

// Doesn't wait for the frame to be written, though it can block up to the write time-out for room
// in the queue. A later write failure isn't returned here; it ends the session through the send
// loop.
Error Session::SendNoWait(const Header& hdr) {
  const auto deadline = Clock::now() + config_->ConnectionWriteTimeout;
  std::shared_ptr<SendReady> begun;
  const Direct direct = WriteDirect(hdr, {}, false, begun);
  if (direct == Direct::Done) return {};
  if (direct == Direct::Partial) {
    (void)QueueFrame(WakeFrame(), deadline);
    return {};
  }
  switch (QueueFrame(MakeFrame(hdr, {}, false), deadline)) {
    case WaitResult::Ok: return {};
    case WaitResult::Timeout: return ErrConnectionWriteTimeout;
    default: return ErrSessionShutdown;
  }
}

// Finishes the frame that `WriteDirectLocked` began. `partialDone_` counts header and body
// together: with the header and 5 body bytes sent, `done - hdr.size()` is 5, and the copy starts
// at `f.Body + 5`. If part of the header is missing, that is written first and the body follows
// from its start.
Error Session::WritePartial(std::vector<uint8_t>& buf) {
  if (partial_ == nullptr) return {};
  std::shared_ptr<SendReady> frame = std::move(partial_);
  partial_.reset();
  const auto& hdr = frame->Hdr.Bytes();
  size_t done = partialDone_;
  if (done < hdr.size()) {
    IoResult r = conn_->Write(std::span<const uint8_t>(hdr).subspan(done));
    if (r.Err) {
      logger_->Printf("[ERR] skeinet: Failed to write header: %s",
                      std::string(r.Err.Message()).c_str());
      Deliver(*frame, r.Err);
      return r.Err;
    }
    done = hdr.size();
  }
  {
    SendReady& f = *frame;
    sync::MutexLock lock(f.Mu);
    if (f.Body != nullptr) {
      buf.assign(f.Body + (done - hdr.size()), f.Body + f.BodyLen);
      f.Body = nullptr;
    }
  }
  if (!buf.empty()) {
    IoResult r = conn_->Write(buf);
    // The buffer is shared with `SendLoop`, which writes whatever it holds after a header. It must
    // be empty again, or these bytes would be sent once more as the next frame's body.
    buf.clear();
    if (r.Err) {
      logger_->Printf("[ERR] skeinet: Failed to write body: %s",
                      std::string(r.Err.Message()).c_str());
      Deliver(*frame, r.Err);
      return r.Err;
    }
  }
  Deliver(*frame, {});
  return {};
}

void Session::SendLoop() {
  std::vector<uint8_t> buf;
  Error loopErr;
  for (;;) {
    std::shared_ptr<SendReady> frame;
    // Waits without a deadline; closing `sendCh_` is what ends an idle loop.
    if (sendCh_.Pop(frame, std::nullopt) != WaitResult::Ok) break;
    sync::MutexLock write(writeMu_);
    // Still counted while written: no caller writes past it meanwhile.
    struct Written {
      std::atomic<size_t>& n;
      ~Written() { n.fetch_sub(1, std::memory_order_acq_rel); }
    } written{queued_};
    // The begun frame goes before the popped one, as its first bytes are already on the wire. If
    // it fails, the popped frame gets the same error so that its sender doesn't wait until its
    // time-out.
    if (Error err = WritePartial(buf)) {
      Deliver(*frame, err);
      loopErr = err;
      break;
    }
    if (frame->HasHdr) {
      IoResult r = conn_->Write(frame->Hdr.Bytes());
      if (r.Err) {
        logger_->Printf("[ERR] skeinet: Failed to write header: %s",
                        std::string(r.Err.Message()).c_str());
        Deliver(*frame, r.Err);
        loopErr = r.Err;
        break;
      }
    }
    {
      // The body is copied under the frame's lock and written after it is released. A sender that
      // times out can then take the lock and leave without waiting for a slow connection.
      SendReady& f = *frame;
      sync::MutexLock lock(f.Mu);
      if (f.Body != nullptr) {
        buf.assign(f.Body, f.Body + f.BodyLen);
        f.Body = nullptr;
      }
    }
    if (!buf.empty()) {
      IoResult r = conn_->Write(buf);
      if (r.Err) {
        logger_->Printf("[ERR] skeinet: Failed to write body: %s",
                        std::string(r.Err.Message()).c_str());
        Deliver(*frame, r.Err);
        loopErr = r.Err;
        break;
      }
    }
    Deliver(*frame, {});
    buf.clear();
  }
  // Set before `ExitErr` for the same reason as in the receive thread: `Close` waits for this
  // event.
  sendDoneCh_.Set();
  if (loopErr) ExitErr(loopErr);
}

// ---- receiving ----

Error Session::RecvLoop() {
  // After a control frame the next frame is often an answer the peer sends within
  // microseconds (ping and reply, open and first data), so the loop polls for it a moment
  // before it sleeps; bulk data is read without polling.
  // Kept for skeinet_bench: without the poll OpenToFirstByte takes 1.4-1.6x as long.
  bool poll = true;
  for (;;) {
    std::array<uint8_t, headerSize> raw{};
    IoResult r = bufRead_.ReadFull(raw, poll);
    if (r.Err) {
      if (!QuietReadError(r.Err)) {
        logger_->Printf("[ERR] skeinet: Failed to read header: %s",
                        std::string(r.Err.Message()).c_str());
      }
      return r.Err;
    }
    const Header hdr = Header::FromBytes(raw);
    // Decides how the next header is read. A data frame with a payload turns polling off; a
    // control frame or an empty data frame turns it on.
    poll = hdr.MsgType() != typeData || hdr.Length() == 0;
    if (hdr.Version() != protoVersion) {
      logger_->Printf("[ERR] skeinet: Invalid protocol version: %d", hdr.Version());
      return ErrInvalidProtocolVersion;
    }
    // Relies on `typeGoAway` being the highest type value, which leaves the `default` branch below
    // to go-away frames.
    if (hdr.MsgType() > typeGoAway) return ErrInvalidMsgType;
    Error err;
    switch (hdr.MsgType()) {
      case typeData:
      case typeWindowUpdate: err = HandleStreamMessage(hdr); break;
      case typePing: err = HandlePing(hdr); break;
      default: err = HandleGoAway(hdr); break;
    }
    if (err) return err;
  }
}

void Session::SendGoAwayProtoErr() {
  localGoAway_.store(1);
  Header h;
  h.Encode(typeGoAway, 0, 0, goAwayProtoErr);
  // The session ends right after this frame; waiting until it is written (within the write
  // time-out) lets the peer learn why, where a frame left in the queue would be dropped.
  if (Error err = WaitForSend(h, {})) {
    logger_->Printf("[WARN] skeinet: failed to send go away: %s",
                    std::string(err.Message()).c_str());
  }
}

Error Session::HandleStreamMessage(const Header& hdr) {
  const uint32_t id = hdr.StreamID();
  const uint16_t flags = hdr.Flags();
  // The SYN is handled first so that the rest of the same frame finds its stream in the table. If
  // the stream was reset instead, the lookup misses and the frame is dropped below.
  if (flags & flagSYN) {
    if (Error err = IncomingStream(id)) return err;
  }
  std::shared_ptr<Stream> stream;
  {
    sync::MutexLock lock(streamLock_);
    auto it = streams_.find(id);
    if (it != streams_.end()) stream = it->second;
  }
  if (stream == nullptr) {
    if (hdr.MsgType() == typeData && hdr.Length() > 0) {
      logger_->Printf("[WARN] skeinet: Discarding data for stream: %u", id);
      // The payload has to be consumed even though nobody wants it; otherwise its bytes would be
      // read as the next header. A window update has none to skip, its length field being no byte
      // count of data that follows.
      IoResult r = bufRead_.Discard(hdr.Length());
      if (r.Err)
        logger_->Printf("[ERR] skeinet: Failed to discard data: %s",
                        std::string(r.Err.Message()).c_str());
    } else {
      logger_->Printf("[WARN] skeinet: frame for missing stream: %s", hdr.String().c_str());
    }
    return {};
  }
  Error err = hdr.MsgType() == typeWindowUpdate ? stream->IncrSendWindow(hdr, flags)
                                                : stream->ReadData(hdr, flags, bufRead_);
  if (err) {
    SendGoAwayProtoErr();
    return err;
  }
  return {};
}

Error Session::IncomingStream(uint32_t id) {
  Header rst;
  rst.Encode(typeWindowUpdate, flagRST, id, 0);
  if (localGoAway_.load() == 1) return SendNoWait(rst);
  auto stream = std::make_shared<Stream>(this, weak_from_this(), id, StreamState::SYNReceived);
  sync::MutexLock lock(streamLock_);
  if (streams_.count(id) != 0) {
    logger_->Printf("[ERR] skeinet: duplicate stream declared");
    SendGoAwayProtoErr();
    return ErrDuplicateStreamInitiated;
  }
  streams_[id] = stream;
  // Doesn't block: waiting for a slow acceptor here would stall the receive loop and so all other
  // streams. When the stream cannot be queued, it leaves the table again and the peer gets a
  // reset.
  if (acceptCh_.TryPush(stream)) return {};
  logger_->Printf("[WARN] skeinet: backlog exceeded, forcing connection reset");
  streams_.erase(id);
  return SendNoWait(rst);
}

Error Session::HandlePing(const Header& hdr) {
  // Pings carry their id in the length field. SYN marks a request, which is echoed with the same
  // id; anything else counts as a reply to one of ours.
  const uint32_t id = hdr.Length();
  if (hdr.Flags() & flagSYN) {
    // The reply goes straight into the send queue when it has room; otherwise the reply worker
    // queues it, so the receive loop itself never waits on the send queue.
    Header reply;
    reply.Encode(typePing, flagACK, 0, id);
    // The shortcut is taken only while no reply waits for the worker, so a new reply doesn't
    // overtake older ones.
    if (pingReplyCh_.Empty()) {
      std::shared_ptr<SendReady> begun;
      const Direct direct = WriteDirect(reply, {}, false, begun);
      if (direct == Direct::Done) return {};
      if (direct == Direct::Partial) {
        (void)TryQueueFrame(WakeFrame());
        return {};
      }
      if (TryQueueFrame(MakeFrame(reply, {}, false))) return {};
    }
    switch (pingReplyCh_.Push(id, Clock::now() + config_->ConnectionWriteTimeout)) {
      case WaitResult::Ok: break;
      case WaitResult::Timeout:
        logger_->Printf("[WARN] skeinet: failed to send ping reply: %s",
                        std::string(ErrConnectionWriteTimeout.Message()).c_str());
        break;
      default:
        logger_->Printf("[WARN] skeinet: failed to send ping reply: %s",
                        std::string(ErrSessionShutdown.Message()).c_str());
        break;
    }
    return {};
  }
  {
    sync::MutexLock lock(pingLock_);
    auto it = pings_.find(id);
    // The matching `Ping` has already given up and erased its entry, so a late reply is ignored.
    if (it == pings_.end()) return {};
    it->second = true;
  }
  pingCv_.notify_all();
  return {};
}

void Session::PingReplies() {
  for (;;) {
    uint32_t id = 0;
    if (pingReplyCh_.Pop(id, std::nullopt) != WaitResult::Ok) return;
    Header h;
    h.Encode(typePing, flagACK, 0, id);
    if (Error err = SendNoWait(h)) {
      logger_->Printf("[WARN] skeinet: failed to send ping reply: %s",
                      std::string(err.Message()).c_str());
    }
  }
}

// A normal go-away leaves the session and its streams running and just makes `OpenStream` refuse.
// The other codes return an error, which ends the receive loop and becomes the shutdown reason if
// none is set yet.
Error Session::HandleGoAway(const Header& hdr) {
  switch (hdr.Length()) {
    case goAwayNormal: remoteGoAway_.store(1); return {};
    case goAwayProtoErr:
      logger_->Printf("[ERR] skeinet: received protocol error go away");
      return Error::New("skeinet protocol error");
    case goAwayInternalErr:
      logger_->Printf("[ERR] skeinet: received internal error go away");
      return Error::New("remote skeinet internal error");
    default:
      logger_->Printf("[ERR] skeinet: received unexpected go away");
      return Error::New("unexpected go away received");
  }
}

// ---- control ----

errors::Result<std::chrono::nanoseconds, Error> Session::Ping() {
  uint32_t id = 0;
  {
    // The entry must exist before the ping is sent, because `HandlePing` drops a reply whose id it
    // doesn't find.
    sync::MutexLock lock(pingLock_);
    id = pingID_++;
    pings_[id] = false;
  }
  Header h;
  h.Encode(typePing, flagSYN, 0, id);
  if (Error err = WaitForSend(h, {})) {
    sync::MutexLock lock(pingLock_);
    pings_.erase(id);
    return err;
  }
  // The clock starts once the ping is written, so time spent queued isn't counted. The reply gets
  // a fresh time-out of its own: with a limit of 10 s, a call can last almost 20 s.
  const auto start = Clock::now();
  const auto until = start + config_->ConnectionWriteTimeout;
  sync::MutexLock lock(pingLock_);
  while (!pings_[id] && !ShuttingDown() && lock.WaitUntil(pingCv_, until)) {}
  const bool ok = pings_[id];
  pings_.erase(id);
  lock.Unlock();
  const auto took = Clock::now() - start;
  if (ok) return std::chrono::duration_cast<std::chrono::nanoseconds>(took);
  if (ShuttingDown()) return ErrSessionShutdown;
  return ErrDeadlineReached;
}

void Session::Keepalive() {
  for (;;) {
    {
      sync::MutexLock lock(keepaliveMu_);
      const auto until = Clock::now() + config_->KeepAliveInterval;
      // Ends when the interval has passed or the session shuts down. `until` is fixed outside the
      // loop, so a spurious wake-up doesn't lengthen the interval.
      while (!ShuttingDown() && lock.WaitUntil(keepaliveCv_, until)) {}
      if (ShuttingDown()) return;
    }
    auto r = Ping();
    if (r.ok()) continue;
    if (r.error() == ErrSessionShutdown) return;
    logger_->Printf("[ERR] skeinet: keepalive failed: %s",
                    std::string(r.error().Message()).c_str());
    ExitErr(ErrKeepaliveTimeout);
    return;
  }
}

Error Session::GoAway() {
  // Set before sending, so a SYN that arrives while the frame is still on its way out is already
  // reset. It stays set even if the send fails.
  localGoAway_.store(1);
  Header h;
  h.Encode(typeGoAway, 0, 0, goAwayNormal);
  return WaitForSend(h, {});
}

// The reason is stored before `Close`, which fills in `ErrSessionShutdown` only if none is there.
// The first cause is kept: a read error provoked by closing the connection doesn't replace it.
void Session::ExitErr(Error reason) {
  {
    sync::MutexLock lock(shutdownErrLock_);
    if (!shutdownErr_) shutdownErr_ = std::move(reason);
  }
  Close();
}

Error Session::Close() {
  // Held to the end, so a second caller returns only after the first has finished shutting down.
  sync::MutexLock lock(shutdownLock_);
  if (shutdown_) return {};
  shutdown_ = true;
  {
    sync::MutexLock l(shutdownErrLock_);
    // The reason must be in place before the queues close, since an acceptor woken by `acceptCh_`
    // reads it at once.
    if (!shutdownErr_) shutdownErr_ = ErrSessionShutdown;
  }
  shutdownFlag_.store(true, std::memory_order_release);
  shutdownCh_.Set();
  sendCh_.Close();
  acceptCh_.Close();
  synCh_.Close();
  pingReplyCh_.Close();
  for (auto& frame : sendCh_.TakeAll()) Deliver(*frame, ErrSessionShutdown);
  { sync::MutexLock l(pingLock_); }
  // Passing through the lock just before closes a gap: a waiter that saw the flag unset has by
  // then released the lock by waiting, so this wake-up reaches it. The same holds for the
  // keep-alive pair below.
  pingCv_.notify_all();
  { sync::MutexLock l(keepaliveMu_); }
  keepaliveCv_.notify_all();
  // Closing the connection is what gets the loops out of a blocked read or write; the waits that
  // follow depend on it.
  conn_->Close();
  recvDoneCh_.Wait();
  // The table keeps its entries; the streams are closed outside `streamLock`, so that no
  // thread ever takes a stream's state lock while holding it (the receive loop, which took the
  // two the other way round, has ended, but this keeps the order one-way everywhere).
  std::vector<std::shared_ptr<Stream>> live;
  {
    sync::MutexLock l(streamLock_);
    for (auto& [id, stream] : streams_) live.push_back(stream);
  }
  for (auto& stream : live) stream->ForceClose();
  sendDoneCh_.Wait();
  {
    // A frame begun directly that the send loop did not get to.
    sync::MutexLock write(writeMu_);
    // Once this has run no new partial frame can appear, because `WriteDirectLocked` checks the
    // shutdown flag under the same lock.
    if (partial_ != nullptr) Deliver(*std::exchange(partial_, nullptr), ErrSessionShutdown);
  }
  return {};
}

}  // namespace ovpolicy::skeinet
