#include "main/entry.h"

#include "cli/help.h"
#include "lifetime/signal_watcher.h"
#include "main/module_loader.h"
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

}  // namespace

cli::CommandMap Commands(const meta::Meta& m, const std::shared_ptr<ModuleCommands>& module) {
  cli::CommandMap table = module->Factories();
  table.emplace("version", m.VersionCommand());
  return table;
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
  const auto module = std::make_shared<ModuleCommands>(streams, ModulePath());
  c.Commands = Commands(m, module);
  c.ErrorWriter = &err;
  c.HelpWriter = &out;

  // The scan tells which command the framework will make to run or explain: only that one
  // loads the module; listings and completion use the stand-ins.
  module->Choose(c.Subcommand());
  // A module command may start threads and children: the interrupting signals are blocked here,
  // before any thread exists, and the module's watcher takes them while the command runs.
  if (module->ChoseModuleCommand()) lifetime::BlockStopSignals();
  const cli::RunResult r = c.Run();
  if (r.Err) (void)streams.Eprintln(r.Err->Message());
  return r.ExitCode;
}

}  // namespace ovpolicy::main
