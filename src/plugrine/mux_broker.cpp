/*
 * Matches multiplexer streams with numeric ids in both directions. Run reads the 4-byte id of an
 * incoming stream and puts the stream in the entry for that id; Accept waits on the same entry,
 * takes the stream out and writes the id back as acknowledgement. Either may come first, since
 * Entry creates what it does not find. Dial goes the other way and needs no table. An entry's lock
 * and the table's lock are never held together, and a timer closes filed streams that stay
 * unclaimed.
 */
#include "plugrine/mux_broker.h"
#include "sync/mutex.h"

#include <array>
#include <string>

namespace ovpolicy::plugrine {

namespace {

std::array<uint8_t, 4> LittleEndian(std::uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// Reads exactly 4 bytes as a little-endian id.
errors::Result<std::uint32_t> ReadId(skeinet::Stream& s) {
  std::array<uint8_t, 4> b{};
  size_t got = 0;
  // A read may deliver fewer than 4 bytes, so the next one goes on where it ended; an error that
  // comes with the last byte is ignored.
  while (got < b.size()) {
    skeinet::IoResult r = s.Read(std::span<uint8_t>(b.data() + got, b.size() - got));
    got += r.N;
    if (r.Err && got < b.size()) {
      return errors::Error(r.Err == skeinet::ErrEOF ? std::string("unexpected EOF")
                                                    : std::string(r.Err.Message()));
    }
  }
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}

std::optional<errors::Error> WriteId(skeinet::Stream& s, std::uint32_t id) {
  const auto b = LittleEndian(id);
  skeinet::IoResult r = s.Write(b);
  if (r.Err) return r.Err.ToError();
  return std::nullopt;
}

}  // namespace

MuxBroker::MuxBroker(std::shared_ptr<skeinet::Session> session,
                     std::chrono::steady_clock::duration expiry,
                     std::shared_ptr<TimerService> timers)
    : session_(std::move(session)), expiry_(expiry), timers_(std::move(timers)) {}

// fetch_add returns the old value, hence the + 1; concurrent callers get different ids.
std::uint32_t MuxBroker::NextId() { return nextId_.fetch_add(1) + 1; }

std::shared_ptr<MuxBroker::MuxBrokerPending> MuxBroker::Entry(std::uint32_t id) {
  sync::MutexLock lock(table_->Mu);
  auto& e = table_->Streams[id];
  if (e == nullptr) e = std::make_shared<MuxBrokerPending>();
  return e;
}

void MuxBroker::Table::RemoveIf(std::uint32_t id, const std::shared_ptr<MuxBrokerPending>& e) {
  sync::MutexLock lock(Mu);
  auto it = Streams.find(id);
  if (it != Streams.end() && it->second == e) Streams.erase(it);  // never a newer entry
}

void MuxBroker::Expire(const std::weak_ptr<Table>& table, std::uint32_t id,
                       const std::weak_ptr<MuxBrokerPending>& weak) {
  auto e = weak.lock();
  if (e == nullptr) return;
  if (auto t = table.lock()) t->RemoveIf(id, e);
  StreamPtr left;
  {
    sync::MutexLock lock(e->Mu);
    // Moved out under the lock, so that Accept and the expiry cannot both take the stream; Close
    // runs after the lock is released.
    if (!e->Claimed) left = std::move(e->Ch);
  }
  if (left) left->Close();
}

errors::Result<MuxBroker::StreamPtr> MuxBroker::Accept(std::uint32_t id) {
  auto e = Entry(id);
  StreamPtr s;
  TimerService::TimerId timer = 0;
  {
    sync::MutexLock lock(e->Mu);
    // Fixed once, so wakeups without a stream do not lengthen the wait.
    const auto giveUp = std::chrono::steady_clock::now() + expiry_;
    while (e->Ch == nullptr && lock.WaitUntil(e->Cv, giveUp)) {}
    if (e->Ch == nullptr) {
      // RemoveIf takes the table's lock, so the entry's lock is released first.
      lock.Unlock();
      table_->RemoveIf(id, e);
      return errors::Error("timeout waiting for accept");
    }
    s = std::move(e->Ch);
    e->Claimed = true;
    // Still 0 if Run has not stored its timer yet; Run then sees Claimed and cancels the timer
    // itself.
    timer = e->Timer;
  }
  timers_->Cancel(timer);
  table_->RemoveIf(id, e);
  if (auto err = WriteId(*s, id)) {
    s->Close();
    return *err;
  }
  return s;
}

errors::Result<MuxBroker::StreamPtr> MuxBroker::Dial(std::uint32_t id) {
  auto opened = session_->OpenStream();
  if (!opened.ok()) return opened.error().ToError();
  StreamPtr s = opened.value();
  if (auto err = WriteId(*s, id)) {
    s->Close();
    return *err;
  }
  auto ack = ReadId(*s);
  if (!ack.ok()) {
    s->Close();
    return ack.error();
  }
  if (ack.value() != id) {
    s->Close();
    return errors::Error("bad ack: " + std::to_string(ack.value()) + " (expected " +
                         std::to_string(id) + ")");
  }
  return s;
}

void MuxBroker::Run() {
  for (;;) {
    auto accepted = session_->AcceptStream();
    if (!accepted.ok()) return;
    StreamPtr s = accepted.value();
    // A plugin that opens a stream and never names it must not hold up the others.
    s->SetReadDeadline(skeinet::Clock::now() + expiry_);
    auto id = ReadId(*s);
    s->SetReadDeadline({});
    if (!id.ok()) {
      s->Close();
      continue;
    }
    auto e = Entry(id.value());
    bool filed = false;
    {
      sync::MutexLock lock(e->Mu);
      // One stream per entry: a second is refused while the first waits and also after Accept has
      // taken it, as Claimed stays set.
      if (e->Ch == nullptr && !e->Claimed) {
        e->Ch = s;
        filed = true;
      }
    }
    if (!filed) {
      s->Close();
      continue;
    }
    e->Cv.notify_all();
    std::weak_ptr<MuxBrokerPending> weak = e;
    const std::uint32_t key = id.value();
    std::weak_ptr<Table> table = table_;
    // Weak pointers, so a waiting timer keeps neither the table nor the entry alive.
    const auto timer = timers_->After(expiry_, [table, key, weak] { Expire(table, key, weak); });
    sync::MutexLock lock(e->Mu);
    // The stream was on offer before the timer existed, so Accept may have claimed it already.
    if (e->Claimed) {
      timers_->Cancel(timer);
    } else {
      e->Timer = timer;
    }
  }
}

std::optional<errors::Error> MuxBroker::Close() {
  if (skeinet::Error err = session_->Close()) return err.ToError();
  return std::nullopt;
}

}  // namespace ovpolicy::plugrine
