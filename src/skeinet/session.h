// A multiplexer session: one connection, its stream table, and the send and receive loops.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

#include "errors/error.h"
#include "skeinet/chan.h"
#include "skeinet/config.h"
#include "skeinet/conn.h"
#include "skeinet/error.h"
#include "skeinet/header.h"
#include "skeinet/timer_queue.h"
#include "sync/mutex.h"
#include "trace/context.h"

// Thread-safety: a Session is safe from any thread; its send and receive loops run on threads of
// their own.
namespace ovpolicy::skeinet {

class Stream;

/// One frame handed to the send loop: its header, its payload and where its result goes.
struct SendReady {
  /// A frame of `hdr` and `body`, which must stay valid until the frame's result is in (or
  /// the sender replaces it by a copy when it gives up).
  SendReady(const Header& hdr, std::span<const uint8_t> body, bool wantsResult)
      : Hdr(hdr),
        BodyLen(body.size()),
        WantsResult(wantsResult),
        Body(body.empty() ? nullptr : body.data()) {}
  /// A frame without bytes, which only wakes the send loop.
  SendReady() : HasHdr(false) {}

  const Header Hdr{};
  const bool HasHdr = true;
  const size_t BodyLen = 0;
  const bool WantsResult = false;
  sync::Mutex Mu;
  // The payload, or null once the send loop took it.
  const uint8_t* Body OV_GUARDED_BY(Mu) = nullptr;
  std::vector<uint8_t> OwnBody OV_GUARDED_BY(Mu);  // a private copy when the sender gave up
  std::condition_variable Done;
  bool HasResult OV_GUARDED_BY(Mu) = false;
  Error Result OV_GUARDED_BY(Mu);
};

/// A session over one connection. Make one with `Client`; share it by pointer. Every
/// operation may be called from any thread. Dropping the last pointer closes the session and
/// joins its threads.
class Session : public std::enable_shared_from_this<Session> {
 public:
  /// A session or the configuration's error.
  using SessionResult = errors::Result<std::shared_ptr<Session>, Error>;
  /// A stream or the error that prevented it.
  using StreamResult = errors::Result<std::shared_ptr<Stream>, Error>;
  /// A connection or the error that prevented it.
  using ConnResult = errors::Result<std::shared_ptr<Conn>, Error>;

  /// Makes a client session (stream ids 1, 3, 5, ...) over `conn`; with no configuration the
  /// defaults. A configuration that `VerifyConfig` refuses is returned as the error.
  static SessionResult Client(std::unique_ptr<Conn> conn, std::shared_ptr<Config> config = nullptr);
  /// Makes a session without checking the configuration; `client` false numbers streams 2,
  /// 4, 6, ... (the peer's side, for tests and test plugins).
  static std::shared_ptr<Session> NewSession(std::shared_ptr<Config> config,
                                             std::unique_ptr<Conn> conn, bool client);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// Opens a stream; its first frame (a WindowUpdate with SYN) is sent before it is returned.
  StreamResult OpenStream();
  /// `OpenStream` returning the stream as a connection.
  ConnResult Open();
  /// Returns the next incoming stream after sending its ACK.
  StreamResult AcceptStream();
  /// `AcceptStream` that also ends with the context's error when the context is done.
  StreamResult AcceptStreamWithContext(const trace::Context& ctx);
  /// `AcceptStream` returning the stream as a connection.
  ConnResult Accept();
  /// Returns the number of streams in the table.
  int NumStreams() OV_EXCLUDES(streamLock_);

  /// Sends a ping and returns the round-trip time.
  errors::Result<std::chrono::nanoseconds, Error> Ping();
  /// Tells the peer not to open more streams; later incoming SYNs are reset.
  Error GoAway();
  /// Shuts the session down (once): wakes every waiter, closes the connection, waits for the
  /// loops. Always returns no error.
  Error Close() OV_EXCLUDES(shutdownLock_);
  /// Reports whether the session has shut down.
  bool IsClosed() const { return shutdownCh_.IsSet(); }
  /// Returns the shutdown signal, for waiting.
  const Event& CloseChan() const { return shutdownCh_; }
  /// Returns the first shutdown reason (no error while live).
  Error ShutdownErr() OV_EXCLUDES(shutdownErrLock_);

  /// Returns the local address (as `LocalAddr`).
  std::shared_ptr<const skeinet::Addr> Addr() const { return LocalAddr(); }
  /// Returns the connection's local address, or "skeinet:local".
  std::shared_ptr<const skeinet::Addr> LocalAddr() const;
  /// Returns the connection's remote address, or "skeinet:remote".
  std::shared_ptr<const skeinet::Addr> RemoteAddr() const;

 private:
  friend class Stream;
  Session(std::shared_ptr<Config> config, std::unique_ptr<Conn> conn, bool client);
  void Start();

  // Towards streams.
  Error WaitForSendErr(const Header& hdr, std::span<const uint8_t> body);
  Error WaitForSend(const Header& hdr, std::span<const uint8_t> body) {
    return WaitForSendErr(hdr, body);
  }
  Error SendNoWait(const Header& hdr);
  /// How a frame written from the caller's thread fared.
  enum class Direct { Done, Partial, NotTaken };
  /// Writes a frame from this thread when nothing is queued before it and the connection takes
  /// it at once; a frame is made only when the loop has to finish it (Partial: `begun`).
  Direct WriteDirect(const Header& hdr, std::span<const uint8_t> body, bool wantsResult,
                     std::shared_ptr<SendReady>& begun) OV_EXCLUDES(writeMu_);
  Direct WriteDirectLocked(const Header& hdr, std::span<const uint8_t> body, bool wantsResult,
                           std::shared_ptr<SendReady>& begun) OV_REQUIRES(writeMu_);
  WaitResult QueueFrame(std::shared_ptr<SendReady> frame, Deadline deadline);
  bool TryQueueFrame(std::shared_ptr<SendReady> frame);
  Error WritePartial(std::vector<uint8_t>& buf) OV_REQUIRES(writeMu_);
  void CloseStream(uint32_t id) OV_EXCLUDES(streamLock_);
  void EstablishStream(uint32_t id) OV_EXCLUDES(streamLock_);
  const Config& GetConfig() const { return *config_; }
  Logger& GetLogger() { return *logger_; }
  TimerQueue& Timers() { return timers_; }
  bool ShuttingDown() const { return shutdownFlag_.load(std::memory_order_acquire); }

  void SendLoop() OV_EXCLUDES(writeMu_);
  Error RecvLoop();
  Error HandleStreamMessage(const Header& hdr) OV_EXCLUDES(streamLock_);
  Error HandlePing(const Header& hdr) OV_EXCLUDES(pingLock_);
  Error HandleGoAway(const Header& hdr);
  Error IncomingStream(uint32_t id) OV_EXCLUDES(streamLock_);
  void SendGoAwayProtoErr();
  void PingReplies();
  void Keepalive();
  void SetOpenTimeout(const std::shared_ptr<Stream>& stream);
  void ExitErr(Error reason) OV_EXCLUDES(shutdownErrLock_, shutdownLock_);
  void Deliver(SendReady& frame, Error err);

  std::atomic<uint32_t> remoteGoAway_{0};
  std::atomic<uint32_t> localGoAway_{0};
  std::atomic<uint32_t> nextStreamID_;
  std::shared_ptr<Config> config_;
  std::shared_ptr<Logger> logger_;
  std::unique_ptr<Conn> conn_;
  BufReader bufRead_;

  // Lock order: shutdownLock_ comes first, before every other lock here and a stream's (Close
  // takes them under it); then shutdownErrLock_; streamLock_, writeMu_, a frame's Mu; a
  // stream's locks come before streamLock_.
  sync::Mutex pingLock_;
  std::condition_variable pingCv_;
  std::unordered_map<uint32_t, bool> pings_ OV_GUARDED_BY(pingLock_);  // id -> reply arrived
  uint32_t pingID_ OV_GUARDED_BY(pingLock_) = 0;

  sync::Mutex streamLock_;
  std::map<uint32_t, std::shared_ptr<Stream>> streams_ OV_GUARDED_BY(streamLock_);
  std::set<uint32_t> inflight_ OV_GUARDED_BY(streamLock_);
  Queue<char> synCh_;
  Queue<std::shared_ptr<Stream>> acceptCh_;
  Queue<std::shared_ptr<SendReady>> sendCh_;
  Queue<uint32_t> pingReplyCh_;
  // Frames go straight from the caller's thread to the connection when nothing is queued
  // before them and the connection takes them at once; the send loop writes everything else.
  // Kept for skeinet_bench: without it OpenToFirstByte, PingRoundTrip and StreamRoundTrip take
  // 1.9-2.9x as long.
  sync::Mutex writeMu_;            // held for every write to the connection
  std::atomic<size_t> queued_{0};  // frames in `sendCh_` or being written by the loop
  std::shared_ptr<SendReady> partial_ OV_GUARDED_BY(writeMu_);  // a frame begun directly
  size_t partialDone_ OV_GUARDED_BY(writeMu_) = 0;  // its bytes written so far (header first)

  Event recvDoneCh_;
  Event sendDoneCh_;
  sync::Mutex shutdownLock_;
  bool shutdown_ OV_GUARDED_BY(shutdownLock_) = false;
  std::atomic<bool> shutdownFlag_{false};
  sync::Mutex shutdownErrLock_;
  Error shutdownErr_ OV_GUARDED_BY(shutdownErrLock_);
  Event shutdownCh_;
  sync::Mutex keepaliveMu_;  // guards nothing: the keep-alive task waits on keepaliveCv_ with it
  std::condition_variable keepaliveCv_;

  TimerQueue timers_;
  std::thread recvThread_;
  std::thread sendThread_;
  std::thread keepaliveThread_;
  std::thread pingThread_;
};

}  // namespace ovpolicy::skeinet
