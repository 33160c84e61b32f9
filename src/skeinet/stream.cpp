#include "skeinet/stream.h"

#include <algorithm>
#include <cstring>

#include "errors/fatal.h"
#include "skeinet/session.h"

namespace ovpolicy::skeinet {

Stream::Stream(Session* session, std::weak_ptr<Session> owner, uint32_t id, streamState state)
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

streamState Stream::State() {
  std::lock_guard lock(stateLock_);
  return state_;
}

Deadline Stream::toDeadline(int64_t rep) {
  if (rep == 0) return std::nullopt;
  return Clock::time_point(Clock::duration(rep));
}

void Stream::notifyWaiting() {
  recvNotifyCh_.Notify();
  sendNotifyCh_.Notify();
  establishCh_.Notify();
}

uint16_t Stream::sendFlags() {
  std::lock_guard lock(stateLock_);
  switch (state_) {
    case streamState::Init: state_ = streamState::SYNSent; return flagSYN;
    case streamState::SYNReceived: state_ = streamState::Established; return flagACK;
    default: return 0;
  }
}

Error Stream::sendWindowUpdate() {
  std::lock_guard control(controlHdrLock_);
  const uint32_t max = session_->config().MaxStreamWindowSize;
  uint16_t flags = 0;
  uint32_t delta = 0;
  {
    std::lock_guard lock(recvLock_);
    const auto held = static_cast<uint32_t>(hasBuf_ ? buffered() : 0);
    delta = max - held - recvWindow_;
    flags = sendFlags();
    if (delta < max / 2 && flags == 0) return {};
    recvWindow_ += delta;
  }
  Header hdr;
  hdr.Encode(typeWindowUpdate, flags, id_, delta);
  return session_->waitForSendErr(hdr, {});
}

Error Stream::readData(const Header& hdr, uint16_t flags, BufReader& reader) {
  const uint32_t length = hdr.Length();
  if (length > 0) {
    // Marked before the flags apply, so a reader woken by a FIN on this frame waits for its
    // payload before it reports the end.
    std::lock_guard lock(recvLock_);
    recvPending_ = true;
  }
  struct Finish {
    Stream& s;
    bool pending;
    ~Finish() {
      if (!pending) return;
      {
        std::lock_guard lock(s.recvLock_);
        s.recvPending_ = false;
      }
      s.recvNotifyCh_.Notify();
    }
  } finish{*this, length > 0};
  if (Error err = processFlags(flags)) return err;
  if (length == 0) return {};
  std::lock_guard lock(recvLock_);
  if (length > recvWindow_) {
    session_->logger().Printf(
        "[ERR] skeinet: receive window exceeded (stream: %u, remain: %u, recv: %u)", id_,
        recvWindow_, length);
    return ErrRecvWindowExceeded;
  }
  size_t want = length;
  IoResult r;
  if (!lent_.empty() && lentGot_ == 0 && buffered() == 0) {
    const size_t direct = std::min<size_t>(want, lent_.size());
    r = reader.ReadFull(lent_.first(direct));
    lentGot_ = r.n;
    recvWindow_ -= static_cast<uint32_t>(r.n);
    want -= r.n;
  }
  if (want > 0 && !r.err) {
    if (!hasBuf_) {
      recvBuf_.reserve(want);
      hasBuf_ = true;
    }
    if (recvOff_ == recvEnd_) {
      recvOff_ = recvEnd_ = 0;
    } else if (recvEnd_ + want > recvBuf_.capacity()) {
      std::memmove(recvBuf_.data(), recvBuf_.data() + recvOff_, buffered());
      recvEnd_ -= recvOff_;
      recvOff_ = 0;
    }
    if (recvEnd_ + want > recvBuf_.size()) recvBuf_.resize(recvEnd_ + want);
    r = reader.ReadFull(std::span<uint8_t>(recvBuf_.data() + recvEnd_, want));
    recvEnd_ += r.n;
    recvWindow_ -= static_cast<uint32_t>(r.n);
  }
  if (r.err && !(r.err == ErrEOF)) {  // at the end of the connection the bytes read stay
    session_->logger().Printf("[ERR] skeinet: Failed to read stream data: %s",
                              std::string(r.err.Message()).c_str());
    return r.err;
  }
  return {};
}

Error Stream::incrSendWindow(const Header& hdr, uint16_t flags) {
  if (Error err = processFlags(flags)) return err;
  sendWindow_.fetch_add(hdr.Length());
  sendNotifyCh_.Notify();
  return {};
}

Error Stream::processFlags(uint16_t flags) {
  std::lock_guard lock(stateLock_);
  bool finish = false;
  if (flags & flagACK) {
    if (state_ == streamState::SYNSent) state_ = streamState::Established;
    establishCh_.Notify();
    session_->timers().Cancel(openTimer_.exchange(0));
    session_->establishStream(id_);
  }
  if (flags & flagFIN) {
    switch (state_) {
      case streamState::SYNSent:
      case streamState::SYNReceived:
      case streamState::Established:
        state_ = streamState::RemoteClose;
        notifyWaiting();
        break;
      case streamState::LocalClose:
        state_ = streamState::Closed;
        finish = true;
        notifyWaiting();
        break;
      default:
        session_->logger().Printf("[ERR] skeinet: unexpected FIN flag in state %d",
                                  static_cast<int>(state_));
        return ErrUnexpectedFlag;
    }
  }
  if (flags & flagRST) {
    state_ = streamState::Reset;
    finish = true;
    notifyWaiting();
  }
  if (finish) {
    session_->timers().Cancel(std::exchange(closeTimer_, 0));
    session_->closeStream(id_);
  }
  return {};
}

IoResult Stream::Read(std::span<uint8_t> buf) {
  std::shared_ptr<Session> keep = owner_.lock();
  struct Renotify {
    Broadcast& s;
    ~Renotify() { s.Notify(); }
  } renotify{recvNotifyCh_};
  bool lending = false;
  // Takes the lent buffer back (under recvLock_); returns the bytes read into it.
  auto takeBack = [&] {
    if (!lending) return size_t{0};
    lending = false;
    lent_ = {};
    return std::exchange(lentGot_, 0);
  };
  auto granted = [&](size_t n) -> IoResult {
    if (keep == nullptr) return {n, {}};
    Error err = sendWindowUpdate();
    if (err == ErrSessionShutdown) err = {};
    return {n, err};
  };
  for (;;) {
    const uint64_t seen = recvNotifyCh_.Count();
    streamState state;
    {
      std::lock_guard lock(stateLock_);
      state = state_;
    }
    const bool ended = state == streamState::RemoteClose || state == streamState::Closed;
    {
      std::unique_lock lock(recvLock_);
      if (state == streamState::Reset) {
        takeBack();
        return {0, ErrConnectionReset};
      }
      // Bytes read into the lent buffer came before anything buffered since.
      if (const size_t got = takeBack(); got > 0) {
        lock.unlock();
        return granted(got);
      }
      const size_t held = hasBuf_ ? buffered() : 0;
      if (held > 0) {
        const size_t n = std::min(held, buf.size());
        std::memcpy(buf.data(), recvBuf_.data() + recvOff_, n);
        recvOff_ += n;
        if (recvOff_ == recvEnd_) recvOff_ = recvEnd_ = 0;
        lock.unlock();
        return granted(n);
      }
      if ((ended && !recvPending_) || keep == nullptr) return {0, ErrEOF};
      if (lent_.empty() && !buf.empty()) {
        lent_ = buf;
        lentGot_ = 0;
        lending = true;
      }
    }
    const Deadline deadline = toDeadline(readDeadline_.load());
    if (!recvNotifyCh_.Wait(seen, deadline)) {
      std::unique_lock lock(recvLock_);
      if (const size_t got = takeBack(); got > 0) {  // bytes that came with the deadline win
        lock.unlock();
        return granted(got);
      }
      return {0, ErrDeadlineReached};
    }
  }
}

IoResult Stream::Write(std::span<const uint8_t> data) {
  std::shared_ptr<Session> keep = owner_.lock();
  std::lock_guard lock(sendLock_);
  size_t total = 0;
  while (total < data.size()) {
    if (keep == nullptr) return {total, ErrSessionShutdown};
    IoResult r = write(data.subspan(total));
    total += r.n;
    if (r.err) return {total, r.err};
  }
  return {total, {}};
}

IoResult Stream::write(std::span<const uint8_t> data) {
  for (;;) {
    {
      std::lock_guard lock(stateLock_);
      if (state_ == streamState::LocalClose || state_ == streamState::Closed)
        return {0, ErrStreamClosed};
      if (state_ == streamState::Reset) return {0, ErrConnectionReset};
    }
    const uint32_t window = sendWindow_.load();
    if (window == 0) {
      if (!sendNotifyCh_.Wait(toDeadline(writeDeadline_.load()))) return {0, ErrDeadlineReached};
      continue;
    }
    const uint16_t flags = sendFlags();
    const auto n = static_cast<uint32_t>(std::min<size_t>(window, data.size()));
    Header hdr;
    hdr.Encode(typeData, flags, id_, n);
    if (Error err = session_->waitForSendErr(hdr, data.first(n))) return {0, err};
    sendWindow_.fetch_sub(n);
    return {n, {}};
  }
}

Error Stream::Close() {
  std::shared_ptr<Session> keep = owner_.lock();
  if (keep == nullptr) return {};
  bool finish = false;
  {
    std::lock_guard lock(stateLock_);
    const streamState old = state_;
    switch (state_) {
      case streamState::SYNSent:
      case streamState::SYNReceived:
      case streamState::Established: state_ = streamState::LocalClose; break;
      case streamState::RemoteClose:
        state_ = streamState::Closed;
        finish = true;
        break;
      case streamState::LocalClose:
      case streamState::Closed:
      case streamState::Reset: return {};
      case streamState::Init: errors::Fatal("unhandled state");
    }
    session_->timers().Cancel(std::exchange(closeTimer_, 0));
    const auto timeout = session_->config().StreamCloseTimeout;
    if (old != streamState::RemoteClose && timeout > Config::Duration::zero()) {
      std::weak_ptr<Stream> weak = weak_from_this();
      closeTimer_ = session_->timers().Schedule(Clock::now() + timeout, [weak] {
        if (auto s = weak.lock()) s->closeTimeout();
      });
    }
  }
  (void)sendClose();
  notifyWaiting();
  if (finish) session_->closeStream(id_);
  return {};
}

Error Stream::sendClose() {
  std::lock_guard control(controlHdrLock_);
  const uint16_t flags = static_cast<uint16_t>(sendFlags() | flagFIN);
  Header hdr;
  hdr.Encode(typeWindowUpdate, flags, id_, 0);
  return session_->waitForSendErr(hdr, {});
}

void Stream::closeTimeout() {
  forceClose();
  session_->closeStream(id_);
  std::lock_guard lock(sendLock_);
  Header hdr;
  hdr.Encode(typeWindowUpdate, flagRST, id_, 0);
  (void)session_->sendNoWait(hdr);
}

void Stream::forceClose() {
  {
    std::lock_guard lock(stateLock_);
    state_ = streamState::Closed;
  }
  notifyWaiting();
}

Error Stream::SetDeadline(Time t) {
  SetReadDeadline(t);
  SetWriteDeadline(t);
  return {};
}

Error Stream::SetReadDeadline(Time t) {
  readDeadline_.store(t.time_since_epoch().count());
  recvNotifyCh_.Notify();
  return {};
}

Error Stream::SetWriteDeadline(Time t) {
  writeDeadline_.store(t.time_since_epoch().count());
  sendNotifyCh_.Notify();
  return {};
}

void Stream::Shrink() {
  std::lock_guard lock(recvLock_);
  if (hasBuf_ && buffered() == 0) {
    decltype(recvBuf_)().swap(recvBuf_);
    recvOff_ = recvEnd_ = 0;
    hasBuf_ = false;
  }
}

}  // namespace ovpolicy::skeinet
