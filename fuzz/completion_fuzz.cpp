// Fuzz target: a shell's completion request. The input holds COMP_LINE, then after a NUL byte
// COMP_POINT, and COMP_DEBUG is set when a second NUL byte follows; the program's own command
// framework answers it from the completion tree of its command table, as a shell's "complete
// -C" hook has it do. No command runs: the framework answers and returns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "cli/help.h"
#include "main/entry.h"
#include "meta/meta.h"
#include "meta/streams/streams.h"

namespace {

using namespace ovpolicy;

// One variable of the process environment, set from a buffer of its own: setenv would keep a
// copy of every value ever set, and the fuzzer sets millions. Thread-safety: one thread.
class Variable {
 public:
  explicit Variable(std::string_view name) : name_(name) {}
  // Sets the variable to `text`, or unsets it when `text` is absent.
  void Set(const std::string* text) {
    if (text == nullptr) {
      ::unsetenv(name_.c_str());
      return;
    }
    // The environment lets go of the old entry before it is freed.
    std::vector<char> next(name_.begin(), name_.end());
    next.push_back('=');
    next.insert(next.end(), text->begin(), text->end());
    next.push_back('\0');
    ::putenv(next.data());
    entry_ = std::move(next);
  }

 private:
  std::string name_;
  std::vector<char> entry_;  // what the environment points at while the variable is set
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const meta::streams::Streams streams{meta::streams::ColorFormatter{}};
  static const meta::Meta m{&streams};
  const std::string_view src(reinterpret_cast<const char*>(data), size);
  const std::size_t first = src.find('\0');
  const std::string line(src.substr(0, first));
  // Without a line there is no request, and the framework would run a command instead.
  if (line.empty()) return 0;
  std::string point;
  bool hasPoint = false, debug = false;
  if (first != std::string_view::npos) {
    const std::string_view rest = src.substr(first + 1);
    const std::size_t second = rest.find('\0');
    point = std::string(rest.substr(0, second));
    hasPoint = true;
    debug = second != std::string_view::npos;
  }
  static Variable compLine("COMP_LINE"), compPoint("COMP_POINT"), compDebug("COMP_DEBUG");
  const std::string on(1, '1');
  compLine.Set(&line);
  compPoint.Set(hasPoint ? &point : nullptr);
  compDebug.Set(debug ? &on : nullptr);

  cli::CLI c;
  c.Name = "ovpolicy";
  c.Version = "0.0.0";
  c.HelpFunc = cli::BasicHelpFunc("ovpolicy");
  c.Autocomplete = true;
  c.Commands = main::Commands(m);
  const cli::RunResult r = c.Run();
  if (r.ExitCode != 0 || r.Err) __builtin_trap();  // a request is always answered
  return 0;
}
