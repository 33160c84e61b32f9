// The command module: the heavy commands, made on the program's request.
#include <memory>
#include <string>
#include <vector>

#include "lifetime/signal_watcher.h"
#include "main/module_interface.h"
#include "main/module_table.h"
#include "process/launch_thread.h"
#include "test/command.h"
#include "validate/command.h"
#include "version/version.h"

namespace ovpolicy::main::module {
namespace {

using Maker = cli::CommandPtr (*)(const meta::streams::Streams&);

struct Row {
  std::string_view Name;
  Maker Make;
};

// A command whose run owns the children and temporary files it makes: they are forked on the
// launch thread, and an interrupting signal ends them with the process (lifetime/).
template <class C>
class Interruptible final : public C {
 public:
  using C::C;
  int Run(const std::vector<std::string>& args) override {
    const lifetime::SignalWatcher watcher;  // first: it blocks the signals the launcher inherits
    const process::LaunchThread launcher;
    return C::Run(args);
  }
};

template <class C>
cli::CommandPtr MakeCommand(const meta::streams::Streams& streams) {
  return std::make_shared<Interruptible<C>>(streams);
}

#define OVPOLICY_MODULE_ROW(name, synopsis, cls) Row{name, &MakeCommand<cls>},
constexpr Row kRows[] = {OVPOLICY_MODULE_COMMANDS(OVPOLICY_MODULE_ROW)};
#undef OVPOLICY_MODULE_ROW

cli::CommandPtr Make(std::string_view name, const meta::streams::Streams& streams) {
  for (const Row& row : kRows) {
    if (row.Name == name) return row.Make(streams);
  }
  return nullptr;
}

}  // namespace
}  // namespace ovpolicy::main::module

// The record the program looks up by name (`kModuleSymbol`).
extern "C" {
__attribute__((visibility("default"))) extern const ovpolicy::main::ModuleInterface
    ovpolicy_command_module;
const ovpolicy::main::ModuleInterface ovpolicy_command_module{
    ovpolicy::main::kModuleInterfaceVersion, ovpolicy::version::kVersion.data(),
    &ovpolicy::main::module::Make};
}
