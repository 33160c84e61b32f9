// Fuzz target: a command line, its arguments separated by NUL bytes, scanned by the command
// framework over the program's own command table (help and version flags, the command name,
// its arguments), then given to the flag parsers of `test` and `validate`, with the inputs and
// the evaluation stage those flags name read as the commands read them. No command runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "cli/help.h"
#include "main/entry.h"
#include "meta/meta.h"
#include "meta/streams/streams.h"
#include "test/command.h"
#include "types/evaluation_stage.h"
#include "validate/command.h"
#include "vyr/vyrparse/parser.h"

namespace {

using namespace ovpolicy;

// The arguments: the input cut at every NUL byte.
std::vector<std::string> Arguments(std::string_view src) {
  std::vector<std::string> out;
  if (src.empty()) return out;
  for (std::size_t start = 0;;) {
    const std::size_t nul = src.find('\0', start);
    out.emplace_back(src.substr(start, nul == std::string_view::npos ? nul : nul - start));
    if (nul == std::string_view::npos) return out;
    start = nul + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A completion request in the environment would make the framework answer it instead.
  static const bool unset = (::unsetenv("COMP_LINE") == 0);
  (void)unset;
  static const meta::streams::Streams streams{meta::streams::ColorFormatter{}};
  static const meta::Meta m{&streams};
  const std::string_view src(reinterpret_cast<const char*>(data), size);

  cli::CLI c;
  c.Name = "ovpolicy";
  c.Version = "0.0.0";
  c.HelpFunc = cli::BasicHelpFunc("ovpolicy");
  c.Autocomplete = true;
  c.Args = Arguments(src);
  c.Commands = main::Commands(m);
  (void)c.IsHelp();
  (void)c.IsVersion();
  (void)c.Subcommand();
  const std::vector<std::string> args = c.SubcommandArgs();

  const test::Command testCommand(streams);
  test::ParsedFlags tf = testCommand.ParseFlags(args);
  (void)types::NewEvaluationStage(tf.Flags.EvaluationStage);
  // Input files would be read from wherever the input points: only the texts are taken.
  if (tf.Flags.Inputs->Files.Paths().empty()) {
    vyr::vyrparse::Parser parser;
    (void)tf.Flags.Inputs->ToPolicyOpts(parser, {});
  }
  const validate::Command validateCommand(streams);
  validate::ValidateFlags vf = validateCommand.ParseFlags(args);
  (void)types::NewEvaluationStage(vf.EvaluationStage);
  return 0;
}
