// Fuzz target: the input as a plugin's standard error, relayed with a small buffer into a
// discarding logger, and each line read as a JSON log entry. The copy holds every line's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plugrine/log_entry.h"
#include "plugrine/relay.h"
#include "plugrine/string_reader.h"
#include "vyrlog/logger.h"

namespace {

void Expect(bool holds) {
  if (!holds) std::abort();
}

class CountingWriter : public ovpolicy::plugrine::Writer {
 public:
  ovpolicy::vyrlog::WriteError Write(std::string_view bytes) override {
    bytes_ += bytes.size();
    return std::nullopt;
  }
  std::size_t bytes_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovpolicy;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  vyrlog::LoggerOptions opts;
  opts.Level = vyrlog::Level::Trace;
  opts.Output = vyrlog::DiscardOutput();
  auto logger = vyrlog::New(opts);
  plugrine::StringReader reader{std::string(in), 7};
  CountingWriter copy;
  plugrine::LogStderr(logger, "/x/plug", reader, copy, 16);
  // Every byte arrives, less the "\r" of each "\r\n", plus a line end for an unended last line
  // (none when its last piece filled the buffer).
  std::size_t crlf = 0;
  for (std::size_t at = in.find("\r\n"); at != std::string_view::npos; at = in.find("\r\n", at + 2))
    ++crlf;
  const std::size_t lines = in.size() - crlf;
  Expect(copy.bytes_ == lines || (copy.bytes_ == lines + 1 && in.back() != '\n'));
  std::size_t start = 0;
  while (start <= in.size()) {
    std::size_t end = in.find('\n', start);
    if (end == std::string_view::npos) end = in.size();
    if (auto entry = plugrine::ParseJSON(in.substr(start, end - start))) {
      Expect(plugrine::FormatLogTimestamp(entry->Timestamp).size() >= 24);
    }
    start = end + 1;
  }
  return 0;
}
