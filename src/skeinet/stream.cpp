/*
 * Runs one two-way, flow-controlled byte stream inside a session. Incoming frames enter through
 * ReadData and IncrSendWindow, which apply the flags first and then store the payload or enlarge
 * the send window. Read takes bytes out and hands window back through SendWindowUpdate, while
 * Write cuts its data into frames that fit the send window. Both directions share state_ under
 * stateLock_, and an owed SYN or ACK leaves on the next frame that asks SendFlags for it. Blocked
 * calls sleep on notify channels and look at the state again when woken.
 */
#include "skeinet/stream.h"

#include <algorithm>
#include <cstring>

#include "errors/fatal.h"
#include "skeinet/session.h"

namespace ovpolicy::skeinet {

// session_ does not keep the session alive, so Read, Write and Close lock owner_ first and hold
// that reference while they use it.
Stream::Stream(Session* session, std::weak_ptr<Session> owner, uint32_t id, StreamState state)
    : id_(id), session_(session), owner_(std::move(owner)), state_(state) {}

Stream::~Stream() = default;

std::shared_ptr<const Addr> Stream::LocalAddr() const {
  auto s = owner_.lock();
  return s ? s->LocalAddr() : std::make_shared<SkeinetAddr>("local");
}

std::shared_ptr<const Addr> Stream::RemoteAddr() const {
  auto s = owner_.lock();
  return s ? s->RemoteAddr() : std::make_shared<SkeinetAddr>("remote");
}

StreamState Stream::State() {
  sync::MutexLock lock(stateLock_);
  return state_;
}

// Zero stands for no deadline, so setting a time at the clock's epoch clears one.
Deadline Stream::ToDeadline(int64_t rep) {
  if (rep == 0) return std::nullopt;
  return Clock::time_point(Clock::duration(rep));
}

void Stream::NotifyWaiting() {
  recvNotifyCh_.Notify();
  sendNotifyCh_.Notify();
  establishCh_.Notify();
}

// Asking changes the state, so the caller must put the result on a frame. In SYNReceived the first
// call returns ACK and the next one 0.
uint16_t Stream::SendFlags() {
  sync::MutexLock lock(stateLock_);
  switch (state_) {
    case StreamState::Init: state_ = StreamState::SYNSent; return flagSYN;
    case StreamState::SYNReceived: state_ = StreamState::Established; return flagACK;
    default: return 0;
  }
}

Error Stream::SendWindowUpdate() {
  sync::MutexLock control(controlHdrLock_);
  const uint32_t max = session_->GetConfig().MaxStreamWindowSize;
  uint16_t flags = 0;
  uint32_t delta = 0;
  {
    sync::MutexLock lock(recvLock_);
    const auto held = static_cast<uint32_t>(hasBuf_ ? Buffered() : 0);
    // The bytes the reader has taken since the last grant. With max 262144, 50000 held and 62144
    // of window left, that is 150000.
    delta = max - held - recvWindow_;
    flags = SendFlags();
    // Small grants are saved up, but an owed SYN or ACK goes out even with a delta of 0.
    if (delta < max / 2 && flags == 0) return {};
    // Raised before the frame is sent, so data the peer sends in answer to it already fits.
    recvWindow_ += delta;
  }
  Header hdr;
  hdr.Encode(typeWindowUpdate, flags, id_, delta);
  return session_->WaitForSendErr(hdr, {});
}

Error Stream::ReadData(const Header& hdr, uint16_t flags, BufReader& reader) {
  const uint32_t length = hdr.Length();
  if (length > 0) {
    // Marked before the flags apply, so a reader woken by a FIN on this frame waits for its
    // payload before it reports the end.
    sync::MutexLock lock(recvLock_);
    recvPending_ = true;
  }
  // Ends the pending mark on every return path. It is declared before the second lock and so
  // destroyed after it, which matters because EndPending takes recvLock_ itself.
  struct Finish {
    Stream& s;
    bool pending;
    ~Finish() {
      if (pending) s.EndPending();
    }
  } finish{*this, length > 0};
  if (Error err = ProcessFlags(flags)) return err;
  if (length == 0) return {};
  sync::MutexLock lock(recvLock_);
  if (length > recvWindow_) {
    session_->GetLogger().Printf(
        "[ERR] skeinet: receive window exceeded (stream: %u, remain: %u, recv: %u)", id_,
        recvWindow_, length);
    return ErrRecvWindowExceeded;
  }
  size_t want = length;
  IoResult r;
  // Fills a waiting reader's own buffer and saves a copy, but only with nothing buffered, or bytes
  // would overtake older ones. Of 200000 bytes for a lent buffer of 150000, the last 50000 go to
  // recvBuf_.
  if (!lent_.empty() && lentGot_ == 0 && Buffered() == 0) {
    const size_t direct = std::min<size_t>(want, lent_.size());
    r = reader.ReadFull(lent_.first(direct));
    lentGot_ = r.N;
    recvWindow_ -= static_cast<uint32_t>(r.N);
    want -= r.N;
  }
  if (want > 0 && !r.Err) {
    if (!hasBuf_) {
      recvBuf_.reserve(want);
      hasBuf_ = true;
    }
    // Unread bytes lie between recvOff_ and recvEnd_. An empty buffer starts again at the front,
    // and a full one first moves its unread bytes there, before it has to grow.
    if (recvOff_ == recvEnd_) {
      recvOff_ = recvEnd_ = 0;
    } else if (recvEnd_ + want > recvBuf_.capacity()) {
      std::memmove(recvBuf_.data(), recvBuf_.data() + recvOff_, Buffered());
      recvEnd_ -= recvOff_;
      recvOff_ = 0;
    }
    if (recvEnd_ + want > recvBuf_.size()) recvBuf_.resize(recvEnd_ + want);
    r = reader.ReadFull(std::span<uint8_t>(recvBuf_.data() + recvEnd_, want));
    recvEnd_ += r.N;
    recvWindow_ -= static_cast<uint32_t>(r.N);
  }
  if (r.Err && !(r.Err == ErrEOF)) {  // at the end of the connection the bytes read stay
    session_->GetLogger().Printf("[ERR] skeinet: Failed to read stream data: %s",
                                 std::string(r.Err.Message()).c_str());
    return r.Err;
  }
  return {};
}

void Stream::EndPending() {
  {
    sync::MutexLock lock(recvLock_);
    recvPending_ = false;
  }
  // Wakes readers for new data, and also one that saw the FIN early and held back its EOF for this
  // payload.
  recvNotifyCh_.Notify();
}

Error Stream::IncrSendWindow(const Header& hdr, uint16_t flags) {
  if (Error err = ProcessFlags(flags)) return err;
  sendWindow_.fetch_add(hdr.Length());
  sendNotifyCh_.Notify();
  return {};
}

Error Stream::ProcessFlags(uint16_t flags) {
  sync::MutexLock lock(stateLock_);
  bool finish = false;
  if (flags & flagACK) {
    // An ACK that comes after a local close leaves the state alone, but still stops the open timer
    // and frees the backlog place.
    if (state_ == StreamState::SYNSent) state_ = StreamState::Established;
    establishCh_.Notify();
    session_->Timers().Cancel(openTimer_.exchange(0));
    session_->EstablishStream(id_);
  }
  if (flags & flagFIN) {
    switch (state_) {
      case StreamState::SYNSent:
      case StreamState::SYNReceived:
      case StreamState::Established:
        state_ = StreamState::RemoteClose;
        NotifyWaiting();
        break;
      case StreamState::LocalClose:
        state_ = StreamState::Closed;
        finish = true;
        NotifyWaiting();
        break;
      default:
        session_->GetLogger().Printf("[ERR] skeinet: unexpected FIN flag in state %d",
                                     static_cast<int>(state_));
        return ErrUnexpectedFlag;
    }
  }
  if (flags & flagRST) {
    state_ = StreamState::Reset;
    finish = true;
    NotifyWaiting();
  }
  if (finish) {
    // closeTimer_ is guarded by stateLock_, which is still held here and during CloseStream.
    session_->Timers().Cancel(std::exchange(closeTimer_, 0));
    session_->CloseStream(id_);
  }
  return {};
}

// Ends the loan and returns how many bytes it received. The caller holds recvLock_, and only the
// reader that lent its buffer gets past the first check.
size_t Stream::TakeBack(bool& lending) {
  if (!lending) return 0;
  lending = false;
  lent_ = {};
  return std::exchange(lentGot_, 0);
}

IoResult Stream::Read(std::span<uint8_t> buf) {
  std::shared_ptr<Session> keep = owner_.lock();
  // Wakes the other readers on every return, as bytes or an end may be left for them.
  struct Renotify {
    Broadcast& s;
    ~Renotify() { s.Notify(); }
  } renotify{recvNotifyCh_};
  bool lending = false;  // whether `buf` is lent to the receive loop
  auto granted = [&](size_t n) -> IoResult {
    if (keep == nullptr) return {n, {}};
    Error err = SendWindowUpdate();
    // The bytes are already delivered, so a session that has shut down must not turn this read
    // into a failure.
    if (err == ErrSessionShutdown) err = {};
    return {n, err};
  };
  for (;;) {
    // Taken before the state is examined, so a notification that arrives between the checks and
    // the Wait is not missed.
    const uint64_t seen = recvNotifyCh_.Count();
    StreamState state;
    {
      sync::MutexLock lock(stateLock_);
      state = state_;
    }
    const bool ended = state == StreamState::RemoteClose || state == StreamState::Closed;
    {
      sync::MutexLock lock(recvLock_);
      if (state == StreamState::Reset) {
        TakeBack(lending);
        return {0, ErrConnectionReset};
      }
      // Bytes read into the lent buffer came before anything buffered since.
      if (const size_t got = TakeBack(lending); got > 0) {
        // SendWindowUpdate takes recvLock_ itself, so it must be released first.
        lock.Unlock();
        return granted(got);
      }
      const size_t held = hasBuf_ ? Buffered() : 0;
      if (held > 0) {
        const size_t n = std::min(held, buf.size());
        std::memcpy(buf.data(), recvBuf_.data() + recvOff_, n);
        recvOff_ += n;
        if (recvOff_ == recvEnd_) recvOff_ = recvEnd_ = 0;
        lock.Unlock();
        return granted(n);
      }
      if ((ended && !recvPending_) || keep == nullptr) return {0, ErrEOF};
      if (lent_.empty() && !buf.empty()) {
        lent_ = buf;
        lentGot_ = 0;
        lending = true;
      }
    }
    const Deadline deadline = ToDeadline(readDeadline_.load());
    if (!recvNotifyCh_.Wait(seen, deadline)) {
      sync::MutexLock lock(recvLock_);
      // The loan has to end before returning, or a later frame would be written into memory the
      // caller has taken back.
      if (const size_t got = TakeBack(lending); got > 0) {  // bytes that came with the deadline win
        lock.Unlock();
        return granted(got);
      }
      return {0, ErrDeadlineReached};
    }
  }
}

IoResult Stream::Write(std::span<const uint8_t> data) {
  std::shared_ptr<Session> keep = owner_.lock();
  // Held for the whole call, so the frames of two concurrent writes do not mix.
  sync::MutexLock lock(sendLock_);
  size_t total = 0;
  while (total < data.size()) {
    if (keep == nullptr) return {total, ErrSessionShutdown};
    IoResult r = WriteOnce(data.subspan(total));
    total += r.N;
    if (r.Err) return {total, r.Err};
  }
  return {total, {}};
}

IoResult Stream::WriteOnce(std::span<const uint8_t> data) {
  for (;;) {
    {
      sync::MutexLock lock(stateLock_);
      if (state_ == StreamState::LocalClose || state_ == StreamState::Closed)
        return {0, ErrStreamClosed};
      if (state_ == StreamState::Reset) return {0, ErrConnectionReset};
    }
    const uint32_t window = sendWindow_.load();
    if (window == 0) {
      if (!sendNotifyCh_.Wait(ToDeadline(writeDeadline_.load()))) return {0, ErrDeadlineReached};
      continue;
    }
    const uint16_t flags = SendFlags();
    const auto n = static_cast<uint32_t>(std::min<size_t>(window, data.size()));
    Header hdr;
    hdr.Encode(typeData, flags, id_, n);
    if (Error err = session_->WaitForSendErr(hdr, data.first(n))) return {0, err};
    // Only writers under sendLock_ reduce the window, and grants only add to it, so it cannot drop
    // below n in the meantime.
    sendWindow_.fetch_sub(n);
    return {n, {}};
  }
}

Error Stream::Close() {
  std::shared_ptr<Session> keep = owner_.lock();
  if (keep == nullptr) return {};
  bool finish = false;
  {
    sync::MutexLock lock(stateLock_);
    const StreamState old = state_;
    switch (state_) {
      case StreamState::SYNSent:
      case StreamState::SYNReceived:
      case StreamState::Established: state_ = StreamState::LocalClose; break;
      case StreamState::RemoteClose:
        state_ = StreamState::Closed;
        finish = true;
        break;
      case StreamState::LocalClose:
      case StreamState::Closed:
      case StreamState::Reset: return {};
      case StreamState::Init: errors::Fatal("unhandled state");
    }
    session_->Timers().Cancel(std::exchange(closeTimer_, 0));
    const auto timeout = session_->GetConfig().StreamCloseTimeout;
    // Waits for the peer's FIN only if it has not come yet; a timeout of zero turns the timer off.
    // The weak pointer keeps the timer from prolonging the stream's life.
    if (old != StreamState::RemoteClose && timeout > Config::Duration::zero()) {
      std::weak_ptr<Stream> weak = weak_from_this();
      closeTimer_ = session_->Timers().Schedule(Clock::now() + timeout, [weak] {
        if (auto s = weak.lock()) s->CloseTimeout();
      });
    }
  }
  (void)SendClose();
  NotifyWaiting();
  if (finish) session_->CloseStream(id_);
  return {};
}

Error Stream::SendClose() {
  sync::MutexLock control(controlHdrLock_);
  const uint16_t flags = static_cast<uint16_t>(SendFlags() | flagFIN);
  Header hdr;
  hdr.Encode(typeWindowUpdate, flags, id_, 0);
  return session_->WaitForSendErr(hdr, {});
}

void Stream::CloseTimeout() {
  // Must come before sendLock_ is taken: it wakes a Write blocked on the window, which then fails
  // and releases that lock.
  ForceClose();
  session_->CloseStream(id_);
  sync::MutexLock lock(sendLock_);
  Header hdr;
  hdr.Encode(typeWindowUpdate, flagRST, id_, 0);
  (void)session_->SendNoWait(hdr);
}

void Stream::ForceClose() {
  {
    sync::MutexLock lock(stateLock_);
    state_ = StreamState::Closed;
  }
  NotifyWaiting();
}

Error Stream::SetDeadline(Time t) {
  SetReadDeadline(t);
  SetWriteDeadline(t);
  return {};
}

Error Stream::SetReadDeadline(Time t) {
  readDeadline_.store(t.time_since_epoch().count());
  // Wakes a blocked Read so that it loads the new deadline.
  recvNotifyCh_.Notify();
  return {};
}

Error Stream::SetWriteDeadline(Time t) {
  writeDeadline_.store(t.time_since_epoch().count());
  sendNotifyCh_.Notify();
  return {};
}

void Stream::Shrink() {
  sync::MutexLock lock(recvLock_);
  if (hasBuf_ && Buffered() == 0) {
    // Swapping with an empty buffer frees the memory, which clearing would keep. ReadData reserves
    // again when hasBuf_ is false.
    decltype(recvBuf_)().swap(recvBuf_);
    recvOff_ = recvEnd_ = 0;
    hasBuf_ = false;
  }
}

}  // namespace ovpolicy::skeinet
