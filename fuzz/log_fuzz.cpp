// Fuzz target: the input as the message, the name and the text values of entries in plain and
// JSON lines, and as lines of the standard-log adapter. Every entry must come out as whole
// lines: a plain line holds a line feed only where a multi-line value or a stack trace puts one,
// and a JSON entry is one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "vyrlog/logger.h"

namespace {

using namespace ovpolicy::vyrlog;

void Expect(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = in.find('\0');
  const std::string_view first = in.substr(0, cut);
  const std::string_view rest =
      cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1);

  for (const bool json : {false, true}) {
    auto out = std::make_shared<MemoryOutput>();
    LoggerOptions o;
    o.Output = out;
    o.Level = Level::Trace;
    o.JSONFormat = json;
    o.DisableTime = true;
    o.Name = std::string(rest.substr(0, 16));
    auto log = New(o);
    log->With({std::string(first), std::string(rest)})
        ->Info(first, {"k", std::string(rest), "q", Quote{std::string(first)}, "l",
                       List{{std::string(first), 1, std::string(rest)}}, "m",
                       Map{{{std::string(rest), std::string(first)}}}, "f",
                       Format{{std::string(first), std::string(rest), 1}}, std::string(first)});
    const std::string text = out->Text();
    Expect(!text.empty() && text.back() == '\n');
    if (json) Expect(text.find('\n') == text.size() - 1);
    log->StandardWriter(
           {.InferLevels = true, .InferLevelsWithTimestamp = true, .ForceLevel = Level::NoLevel})
        ->Write(in);
  }
  return 0;
}
