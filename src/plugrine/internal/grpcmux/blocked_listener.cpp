#include "plugrine/internal/grpcmux/blocked_listener.h"

#include "plugrine/internal/grpcmux/stream_conn.h"

namespace ovpolicy::plugrine::internal::grpcmux {

blockedClientListener::blockedClientListener(std::shared_ptr<skeinet::Session> session,
                                             std::shared_ptr<Signal> done)
    : session_(std::move(session)), state_(std::make_shared<State>()) {
  std::weak_ptr<State> weak = state_;
  if (done) {
    done->OnFire([weak] {
      if (auto s = weak.lock()) {
        {
          std::lock_guard lock(s->mu);
          s->done = true;
        }
        s->cv.notify_all();
      }
    });
  }
}

errors::Result<std::shared_ptr<NetConn>> blockedClientListener::Accept() {
  {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->token || state_->done; });
    if (state_->done) return errors::Error(std::string(kEOF));
    state_->token = false;
  }
  state_->cv.notify_all();  // room for the next knock
  auto r = session_->AcceptStream();
  if (!r.ok()) return r.error().ToError();
  return std::shared_ptr<NetConn>(std::make_shared<StreamConn>(r.value()));
}

void blockedClientListener::unblock() {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return !state_->token || state_->done; });
  if (state_->done) return;  // nobody takes tokens any more; they are dropped with it
  state_->token = true;
  lock.unlock();
  state_->cv.notify_all();
}

runner::NetAddr blockedClientListener::Addr() {
  auto a = session_->Addr();
  return runner::NetAddr{a->Network(), a->String()};
}

}  // namespace ovpolicy::plugrine::internal::grpcmux
