#include "main/entry.h"

#include "cli/help.h"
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

}  // namespace

cli::CommandMap Commands(const meta::Meta& m) {
  const meta::streams::Streams* s = m.Streams;
  return {{"test",
           [s]() -> errors::Result<cli::CommandPtr> {
             return cli::CommandPtr(std::make_shared<test::Command>(*s));
           }},
          {"validate",
           [s]() -> errors::Result<cli::CommandPtr> {
             return cli::CommandPtr(std::make_shared<validate::Command>(*s));
           }},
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

  const cli::RunResult r = c.Run();
  if (r.Err) (void)streams.Eprintln(r.Err->Message());
  return r.ExitCode;
}

}  // namespace ovpolicy::main
