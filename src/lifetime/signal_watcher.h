// Ending signals during a command. Every signal whose default action ends the process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, ...) stays blocked in every thread and one thread waits for
// them; no work happens in a signal handler. The first one silences the console, runs the
// cleanup (children killed with their groups, orphans of the subreaper killed and reaped,
// temporary paths removed) and ends the process by that same signal, so the shell sees it (130,
// 143); the rest of the command does not run. A second signal while that happens ends the
// process at once.
#pragma once

#include <signal.h>

#include <thread>

namespace ovpolicy::lifetime {

/// The interrupting signals: every signal whose default action ends the process, less those
/// this process was started with ignored (a run under nohup keeps ignoring SIGHUP) or that
/// have a handler.
sigset_t StopSignals();

/// Blocks the interrupting signals in the calling thread; threads started from it afterwards
/// inherit the mask. The program calls it before its first thread starts.
void BlockStopSignals();

/// Waits for the interrupting signals on a thread of its own while it exists.
/// Thread-safety: made and destroyed by one thread; everything else happens on its own thread.
class SignalWatcher {
 public:
  /// Blocks the interrupting signals in the calling thread and starts watching them.
  SignalWatcher();
  /// Stops watching and joins the thread; while an interruption is being handled it does not
  /// return, since the process ends by the signal.
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  void Watch();

  int signalFd_ = -1;  // the interrupting signals, read by the thread
  int stopFd_ = -1;    // readable once the destructor asks the thread to end
  std::thread thread_;
};

}  // namespace ovpolicy::lifetime
