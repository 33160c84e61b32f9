/*
 * Plays a stream multiplexer for broker tests and reports what happens to it as text events. A
 * listener is registered under an id; AcceptKnock for that id puts a token into it, and its Accept
 * then takes the next stream that a test has queued with Incoming. The queue is shared by the
 * listeners, so the knock decides who may take a stream, not the stream itself. Dial goes the
 * other way and returns a loopback connection, one end of a socket pair or a set error.
 */
#include "plugrine/brokertest/fake_muxer.h"

#include <sys/socket.h>

#include <condition_variable>

#include "plugrine/grpc_broker_net.h"
#include "sync/mutex.h"

namespace ovpolicy::plugrine::brokertest {

// The streams the plugin opened, in order.
struct FakeMuxer::Queue {
  sync::Mutex mu;
  std::condition_variable cv;
  std::deque<std::shared_ptr<NetConn>> conns;
};

// Accept waits for a knock's token, then takes the next incoming stream; `done` ends it.
class FakeMuxer::BlockedListener final : public NetListener {
 public:
  BlockedListener(std::shared_ptr<Queue> incoming, std::shared_ptr<Signal> done)
      : incoming_(std::move(incoming)), done_(std::move(done)) {
    // The callback holds the queue weakly and does not touch the listener, so it may run after
    // both are gone. It notifies under the mutex, so the wake-up cannot fall between a waiter's
    // check and its sleep.
    std::weak_ptr<Queue> q = incoming_;
    done_->OnFire([q] {
      if (auto s = q.lock()) {
        sync::MutexLock lock(s->mu);
        s->cv.notify_all();
      }
    });
  }
  // Puts a token into the one slot, waiting while it is full.
  void Unblock() {
    sync::MutexLock lock(incoming_->mu);
    while (!(!token_ || done_->Fired())) lock.Wait(incoming_->cv);
    token_ = true;
    // Wakes everyone, because knocks and accepts of different listeners wait on the same condition
    // variable and a single wake-up could reach the wrong one.
    incoming_->cv.notify_all();
  }
  errors::Result<std::shared_ptr<NetConn>> Accept() override {
    sync::MutexLock lock(incoming_->mu);
    while (!(token_ || done_->Fired())) lock.Wait(incoming_->cv);
    // Checked before the token, so a knock that came in before the end is dropped.
    if (done_->Fired()) return errors::Error(std::string(kEOF));
    token_ = false;
    // The slot is free from here on, so another knock may enter while this call still waits for
    // its stream.
    incoming_->cv.notify_all();
    while (!(!incoming_->conns.empty() || done_->Fired())) lock.Wait(incoming_->cv);
    // A stream that is already queued is still handed out, even if done fired during the wait.
    if (incoming_->conns.empty()) return errors::Error(std::string(kEOF));
    auto c = incoming_->conns.front();
    incoming_->conns.pop_front();
    return c;
  }
  runner::NetAddr Addr() override { return {"mux", "fake"}; }
  std::optional<errors::Error> Close() override { return std::nullopt; }

 private:
  std::shared_ptr<Queue> incoming_;
  std::shared_ptr<Signal> done_;
  bool token_ = false;
};

FakeMuxer::FakeMuxer(std::function<void(const std::string&)> events)
    : events_(std::move(events)), incoming_(std::make_shared<Queue>()) {}

std::optional<errors::Error> FakeMuxer::AcceptKnock(std::uint32_t id) {
  sync::MutexLock lock(mu_);
  auto it = listeners_.find(id);
  if (it == listeners_.end()) {
    std::string text = "no listener for id " + std::to_string(id);
    events_("mux accept-knock " + std::to_string(id) + " -> error \"" + text + "\"");
    return errors::Error(text);
  }
  // The queue's mutex is taken inside while mu_ is held, so code holding the queue's must not take
  // mu_.
  it->second->Unblock();
  events_("mux accept-knock " + std::to_string(id) + " -> ok");
  return std::nullopt;
}

std::optional<errors::Error> FakeMuxer::Close() {
  events_("mux close");
  return std::nullopt;
}

errors::Result<std::shared_ptr<NetConn>> FakeMuxer::Dial() {
  sync::MutexLock lock(mu_);
  if (!dialError_.empty()) {
    events_("mux dial -> error \"" + dialError_ + "\"");
    return errors::Error("error dialling new client stream: " + dialError_);
  }
  events_("mux dial -> ok");
  // Port 0 means that no port was chosen, and a socket pair is used.
  if (dialPort_ != 0) {
    auto c = DialLoopback(dialPort_);
    if (!c.ok()) return c.error();
    return std::shared_ptr<NetConn>(c.value());
  }
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return errors::Error("socketpair failed");
  }
  // Keeps the far end open, so the dialled stream does not see an end of file at once.
  kept_.push_back(std::make_shared<FdConn>(fds[1]));
  return std::shared_ptr<NetConn>(std::make_shared<FdConn>(fds[0]));
}

std::shared_ptr<NetListener> FakeMuxer::Listener(std::uint32_t id, std::shared_ptr<Signal> done) {
  auto l = std::make_shared<BlockedListener>(incoming_, std::move(done));
  // Told before the listener counts, so a test may hold the registration back.
  events_("mux listener " + std::to_string(id));
  sync::MutexLock lock(mu_);
  listeners_[id] = l;
  return l;
}

void FakeMuxer::DialPort(int port) {
  sync::MutexLock lock(mu_);
  dialPort_ = port;
}

void FakeMuxer::DialError(std::string text) {
  sync::MutexLock lock(mu_);
  dialError_ = std::move(text);
}

void FakeMuxer::Incoming(std::shared_ptr<NetConn> conn) {
  sync::MutexLock lock(incoming_->mu);
  incoming_->conns.push_back(std::move(conn));
  incoming_->cv.notify_all();
}

}  // namespace ovpolicy::plugrine::brokertest
