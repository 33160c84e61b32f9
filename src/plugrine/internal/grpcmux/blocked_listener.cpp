/*
 * Gates a session's incoming streams with a one-token slot: Unblock fills it, Accept empties it
 * and then takes a stream. Both wait on one condition variable in State, and the done signal's
 * callback sets Done there, which ends both waits.
 */
#include "plugrine/internal/grpcmux/blocked_listener.h"

#include "plugrine/internal/grpcmux/stream_conn.h"
#include "sync/mutex.h"

namespace ovpolicy::plugrine::internal::grpcmux {

BlockedClientListener::BlockedClientListener(std::shared_ptr<skeinet::Session> session,
                                             std::shared_ptr<Signal> done)
    : session_(std::move(session)), state_(std::make_shared<State>()) {
  // The callback may outlive the listener, so it holds State weakly and does nothing once that is
  // gone.
  std::weak_ptr<State> weak = state_;
  if (done) {
    done->OnFire([weak] {
      if (auto s = weak.lock()) {
        {
          sync::MutexLock lock(s->Mu);
          s->Done = true;
        }
        s->Cv.notify_all();
      }
    });
  }
}

errors::Result<std::shared_ptr<NetConn>> BlockedClientListener::Accept() {
  {
    sync::MutexLock lock(state_->Mu);
    while (!(state_->Token || state_->Done)) lock.Wait(state_->Cv);
    // Done is tested first, so a token still in the slot is not used after the signal.
    if (state_->Done) return errors::Error(std::string(kEOF));
    state_->Token = false;
  }
  state_->Cv.notify_all();  // room for the next knock
  // Called without the lock, so a knock can be stored while this waits for a stream.
  auto r = session_->AcceptStream();
  if (!r.ok()) return r.error().ToError();
  return std::shared_ptr<NetConn>(std::make_shared<StreamConn>(r.value()));
}

void BlockedClientListener::Unblock() {
  sync::MutexLock lock(state_->Mu);
  while (!(!state_->Token || state_->Done)) lock.Wait(state_->Cv);
  if (state_->Done) return;  // nobody takes tokens any more; they are dropped with it
  state_->Token = true;
  lock.Unlock();
  state_->Cv.notify_all();
}

runner::NetAddr BlockedClientListener::Addr() {
  auto a = session_->Addr();
  return runner::NetAddr{a->Network(), a->String()};
}

}  // namespace ovpolicy::plugrine::internal::grpcmux
