// One flow-controlled byte stream inside a session.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "skeinet/chan.h"
#include "skeinet/conn.h"
#include "skeinet/error.h"
#include "skeinet/header.h"
#include "skeinet/timer_queue.h"
#include "sync/mutex.h"

// Thread-safety: a Stream is safe from any thread; its session's loops feed it.
namespace ovpolicy::skeinet {

class BufReader;
class Session;

/// An allocator whose elements start uninitialised: a receive buffer is grown and then filled
/// from the connection, and zeroing it first would cost as much as the copy.
template <class T>
struct NoInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = NoInitAllocator<U>;
  };
  NoInitAllocator() = default;
  template <class U>
  NoInitAllocator(const NoInitAllocator<U>&) noexcept {}  // NOLINT: implicit, as allocators are
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

/// A stream's state.
enum class StreamState : uint8_t {
  Init = 0,
  SYNSent = 1,
  SYNReceived = 2,
  Established = 3,
  LocalClose = 4,
  RemoteClose = 5,
  Closed = 6,
  Reset = 7,
};

/// A bidirectional byte stream with deadlines, half-close and reset. Safe to use from several
/// threads; once its session is gone, reads return what is buffered and then the end.
class Stream : public Conn, public HasAddr, public std::enable_shared_from_this<Stream> {
 public:
  /// A deadline; the default (the clock's epoch) means none.
  using Time = Clock::time_point;

  /// Made by the session only.
  Stream(Session* session, std::weak_ptr<Session> owner, uint32_t id, StreamState state);
  ~Stream() override;

  /// Reads buffered bytes, waiting for some when there are none.
  IoResult Read(std::span<uint8_t> buf) override;
  /// Writes all of `data` as Data frames within the send window.
  IoResult Write(std::span<const uint8_t> data) override;
  /// Half-closes the stream (sends FIN); never fails.
  Error Close() override;
  /// Sets both deadlines.
  Error SetDeadline(Time t);
  /// Sets the read deadline; a waiting reader re-arms at once.
  Error SetReadDeadline(Time t);
  /// Sets the write deadline; a waiting writer re-arms at once.
  Error SetWriteDeadline(Time t);
  /// Drops an empty receive buffer.
  void Shrink();

  /// Returns the owning session (null once it is gone).
  std::shared_ptr<Session> GetSession() const { return owner_.lock(); }
  /// Returns the stream id.
  uint32_t StreamID() const { return id_; }
  std::shared_ptr<const Addr> LocalAddr() const override;
  std::shared_ptr<const Addr> RemoteAddr() const override;
  /// Returns the state (for tests and diagnostics).
  StreamState State() OV_EXCLUDES(stateLock_);

 private:
  friend class Session;

  uint16_t SendFlags() OV_EXCLUDES(stateLock_);
  Error SendWindowUpdate() OV_EXCLUDES(controlHdrLock_, recvLock_, stateLock_);
  Error ReadData(const Header& hdr, uint16_t flags, BufReader& reader)
      OV_EXCLUDES(recvLock_, stateLock_);
  void EndPending() OV_EXCLUDES(recvLock_);
  Error IncrSendWindow(const Header& hdr, uint16_t flags) OV_EXCLUDES(stateLock_);
  Error ProcessFlags(uint16_t flags) OV_EXCLUDES(stateLock_);
  IoResult WriteOnce(std::span<const uint8_t> data) OV_REQUIRES(sendLock_);
  Error SendClose() OV_EXCLUDES(controlHdrLock_, stateLock_);
  void CloseTimeout() OV_EXCLUDES(sendLock_, stateLock_);
  void ForceClose() OV_EXCLUDES(stateLock_);
  void NotifyWaiting();
  size_t Buffered() const OV_REQUIRES(recvLock_) { return recvEnd_ - recvOff_; }
  /// Takes a buffer lent by a reader back (when `lending`, which it clears); returns the bytes
  /// the receive loop read into it.
  size_t TakeBack(bool& lending) OV_REQUIRES(recvLock_);
  static Deadline ToDeadline(int64_t rep);

  std::atomic<uint32_t> sendWindow_{initialStreamWindow};
  const uint32_t id_;
  Session* const session_;              // valid while the session's threads run
  const std::weak_ptr<Session> owner_;  // held for the length of each caller's operation
  // Taken in this order only: controlHdrLock_ or sendLock_, recvLock_, stateLock_, then the
  // session's locks other than shutdownLock_, which comes before them all.
  sync::Mutex controlHdrLock_;  // keeps window updates and the FIN in the order of their flags
  sync::Mutex sendLock_;        // one writer at a time, so a write's frames stay together
  sync::Mutex recvLock_;
  sync::Mutex stateLock_;
  StreamState state_ OV_GUARDED_BY(stateLock_);
  TimerQueue::Id closeTimer_ OV_GUARDED_BY(stateLock_) = 0;
  uint32_t recvWindow_ OV_GUARDED_BY(recvLock_) = initialStreamWindow;
  // Received bytes not yet read are recvBuf_[recvOff_, recvEnd_).
  std::vector<uint8_t, NoInitAllocator<uint8_t>> recvBuf_ OV_GUARDED_BY(recvLock_);
  size_t recvOff_ OV_GUARDED_BY(recvLock_) = 0;
  size_t recvEnd_ OV_GUARDED_BY(recvLock_) = 0;
  bool hasBuf_ OV_GUARDED_BY(recvLock_) = false;
  // A Data frame's payload is still on its way in.
  bool recvPending_ OV_GUARDED_BY(recvLock_) = false;
  // A reader waiting on an empty buffer lends its buffer: the receive loop reads the next
  // payload straight into it (one copy fewer) and counts the bytes in `lentGot_`; the reader
  // takes its buffer back with TakeBack.
  std::span<uint8_t> lent_ OV_GUARDED_BY(recvLock_);
  size_t lentGot_ OV_GUARDED_BY(recvLock_) = 0;
  Broadcast recvNotifyCh_;
  Signal sendNotifyCh_;
  std::atomic<int64_t> readDeadline_{0};
  std::atomic<int64_t> writeDeadline_{0};
  Signal establishCh_;
  std::atomic<TimerQueue::Id> openTimer_{0};
};

}  // namespace ovpolicy::skeinet
