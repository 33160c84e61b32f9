// The wrapper of the commands that start threads and children (`validate`, `test`).
#pragma once

#include <string>
#include <vector>

#include "lifetime/signal_watcher.h"
#include "lifetime/subreaper.h"
#include "process/launch_thread.h"

namespace ovpolicy::main {

/// The command `C` whose run owns the children and temporary files it makes: they are forked on
/// the launch thread, an ending signal ends them with the process, and what they leave behind
/// (a descendant that left their process group or session) comes back to the program, which
/// stops it at the latest when the command is done (lifetime/). Used from one thread, as the
/// framework runs commands.
template <class C>
class Interruptible final : public C {
 public:
  using C::C;
  /// Runs `C` with the subreaper, the signal watcher and the launch thread in place around it.
  int Run(const std::vector<std::string>& args) override {
    const lifetime::Subreaper reaper;  // before any child starts, done after every one has ended
    const lifetime::SignalWatcher watcher;  // before the launcher: it blocks what that inherits
    const process::LaunchThread launcher;
    return C::Run(args);
  }
};

}  // namespace ovpolicy::main
