// The wrapper of the commands that start threads and children (`validate`, `test`).
#pragma once

#include <string>
#include <vector>

#include "lifetime/signal_watcher.h"
#include "process/launch_thread.h"

namespace ovpolicy::main {

/// The command `C` whose run owns the children and temporary files it makes: they are forked on
/// the launch thread, and an interrupting signal ends them with the process (lifetime/). Used
/// from one thread, as the framework runs commands.
template <class C>
class Interruptible final : public C {
 public:
  using C::C;
  /// Runs `C` with the signal watcher and the launch thread in place around it.
  int Run(const std::vector<std::string>& args) override {
    const lifetime::SignalWatcher watcher;  // first: it blocks the signals the launcher inherits
    const process::LaunchThread launcher;
    return C::Run(args);
  }
};

}  // namespace ovpolicy::main
