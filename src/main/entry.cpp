#include "main/entry.h"

#include <memory>
#include <optional>

#include "cli/help.h"
#include "lifetime/signal_watcher.h"
#include "main/interruptible.h"
#include "test/command.h"
#include "validate/command.h"
#include "version/version.h"

namespace ovpolicy::main {

namespace {

// The framework's writers over the streams: raw bytes, no markup expansion.
class RawWriter : public cli::Writer {
 public:
  explicit RawWriter(const meta::streams::Stream& s) : stream_(s) {}
  void Write(std::string_view bytes) override { (void)stream_.Write(bytes); }

 private:
  const meta::streams::Stream& stream_;
};

// A factory of the command `C` over `streams`, wrapped to own what its run starts.
template <class C>
cli::CommandFactory InterruptibleFactory(const meta::streams::Streams* streams) {
  return [streams]() -> errors::Result<cli::CommandPtr> {
    return cli::CommandPtr(std::make_shared<Interruptible<C>>(*streams));
  };
}

// The exit code once the output is written: a write to standard output or standard error that
// failed makes a successful run a failed one, and its error is the run's last line on standard
// error, as far as that can still be written.
int AfterOutput(const meta::streams::Streams& streams, int code) {
  std::optional<errors::Error> failed = streams.Stdout.FirstFailure();
  if (!failed) failed = streams.Stderr.FirstFailure();
  if (!failed) return code;
  (void)streams.Eprintln(failed->Message());
  return code == 0 ? 1 : code;
}

// Whether the command `name` starts threads and children when it runs.
bool StartsThreads(std::string_view name) { return name == "test" || name == "validate"; }

}  // namespace

cli::CommandMap Commands(const meta::Meta& m) {
  return {{"test", InterruptibleFactory<test::Command>(m.Streams)},
          {"validate", InterruptibleFactory<validate::Command>(m.Streams)},
          {"version", m.VersionCommand()}};
}

int Run(std::vector<std::string> args) {
  const meta::streams::Streams streams{meta::streams::ColorFormatter{}};
  const meta::Meta m{&streams};
  RawWriter out(streams.Stdout), err(streams.Stderr);

  cli::CLI c;
  c.Name = "ovpolicy";
  c.Version = std::string(version::kVersion);
  c.HelpFunc = cli::BasicHelpFunc("ovpolicy");
  c.Autocomplete = true;
  c.Args = std::move(args);
  c.Commands = Commands(m);
  c.ErrorWriter = &err;
  c.HelpWriter = &out;

  // A command that starts threads and children gets the interrupting signals blocked here,
  // before any thread exists; its watcher takes them while it runs.
  if (StartsThreads(c.Subcommand())) lifetime::BlockStopSignals();
  const cli::RunResult r = c.Run();
  if (r.Err) (void)streams.Eprintln(r.Err->Message());
  return AfterOutput(streams, r.ExitCode);
}

}  // namespace ovpolicy::main
