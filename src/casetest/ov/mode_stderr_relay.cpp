// Mode stderr-relay: bytes a plugin writes on standard error, relayed to a logger and a copy.
#include <charconv>
#include <memory>
#include <string>

#include "casetest/args.h"
#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/output_text.h"
#include "plugrine/relay.h"
#include "plugrine/string_reader.h"
#include "vyrlog/logger.h"

namespace ovpolicy::casetest {
namespace {

// The arguments overwrite the defaults set first: level trace, the default buffer size and path
// /x/plug. LogStderr then feeds both memory outputs, which are read once it has returned.
ModeResult RunStderrRelay(const CaseFile& file) {
  ModeResult res;
  vyrlog::LoggerOptions opts;
  opts.Name = "plugin";
  opts.Level = vyrlog::Level::Trace;
  opts.DisableTime = true;
  std::size_t buffer = plugrine::kDefaultPluginLogBufferSize;
  std::string path = "/x/plug";
  if (auto err = ParseArgs(file, {{"level=",
                                   [&opts](std::string_view text) -> std::optional<std::string> {
                                     // NoLevel is taken as the sign of an unknown name, so a
                                     // misspelt level fails the case with an error.
                                     opts.Level = vyrlog::LevelFromString(std::string(text));
                                     if (opts.Level == vyrlog::Level::NoLevel)
                                       return "unknown level";
                                     return std::nullopt;
                                   }},
                                  Number("buffer=", buffer, 0, SIZE_MAX),
                                  Text("path=", path)})) {
    return ModeError(*err);
  }
  // Shared, because the logger options hold this output while its text is still read here at the
  // end.
  auto logged = std::make_shared<vyrlog::MemoryOutput>();
  opts.Output = logged;
  auto logger = vyrlog::New(opts);
  vyrlog::MemoryOutput copy;
  // The section is dereferenced directly, so it must be present; the mode's entry below names it.
  plugrine::StringReader in(file.Find("input")->Content);
  plugrine::LogStderr(logger, path, in, copy, buffer);
  res.Outputs.emplace_back("log", ExpectationLines(logged->Text(), {}));
  // The copy stays one escaped element, not split into lines as the log is, so its exact bytes can
  // be compared.
  res.Outputs.emplace_back("copy", std::vector<std::string>{EscapeBytes(copy.Text())});
  return res;
}

const ModeTable kModes{
    {Mode{"stderr-relay",
          "relays a plugin's standard error to a logger (named plugin, trace, no time) and a copy; "
          "args: level=L buffer=N path=/x/NAME",
          {"input"},
          {},
          {"log", "copy"},
          RunStderrRelay}}};

}  // namespace
}  // namespace ovpolicy::casetest
