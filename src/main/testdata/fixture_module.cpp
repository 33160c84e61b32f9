// Modules that the program must refuse: built with FIXTURE_NO_RECORD (no record at all),
// FIXTURE_INTERFACE (another interface) or FIXTURE_VERSION (another program version).
#include "main/module_interface.h"

#ifndef FIXTURE_NO_RECORD
namespace {
ovpolicy::cli::CommandPtr MakeNothing(std::string_view, const ovpolicy::meta::streams::Streams&) {
  return nullptr;
}
}  // namespace

extern "C" {
__attribute__((visibility("default"))) extern const ovpolicy::main::ModuleInterface
    ovpolicy_command_module;
const ovpolicy::main::ModuleInterface ovpolicy_command_module{FIXTURE_INTERFACE, FIXTURE_VERSION,
                                                              &MakeNothing};
}
#else
extern "C" {
__attribute__((visibility("default"))) extern const int ovpolicy_fixture_other_symbol;
const int ovpolicy_fixture_other_symbol = 1;
}
#endif
