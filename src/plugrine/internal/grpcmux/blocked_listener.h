// A listener that lets one incoming stream through per knock.
#pragma once

#include <condition_variable>
#include <memory>

#include "plugrine/grpc_broker_muxer.h"
#include "plugrine/grpc_broker_signal.h"
#include "skeinet/session.h"
#include "sync/mutex.h"

namespace ovpolicy::plugrine::internal::grpcmux {

/// `Accept` waits for a knock (a token in its one slot), then returns the session's next
/// incoming stream; it ends with end of file once the done signal fires.
class BlockedClientListener final : public NetListener {
 public:
  /// Listens on `session` until `done` fires.
  BlockedClientListener(std::shared_ptr<skeinet::Session> session, std::shared_ptr<Signal> done);

  errors::Result<std::shared_ptr<NetConn>> Accept() override;
  runner::NetAddr Addr() override;
  /// Does nothing: the listener ends through its done signal.
  std::optional<errors::Error> Close() override { return std::nullopt; }

  /// Puts one token into the slot, waiting while an earlier token is still there.
  void Unblock();

 private:
  struct State {
    sync::Mutex Mu;
    std::condition_variable Cv;
    bool Token OV_GUARDED_BY(Mu) = false;
    bool Done OV_GUARDED_BY(Mu) = false;
  };
  std::shared_ptr<skeinet::Session> session_;
  std::shared_ptr<State> state_;
};

}  // namespace ovpolicy::plugrine::internal::grpcmux
