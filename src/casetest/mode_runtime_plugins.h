// The scripted plugins of a policy runtime case (`--- plugins` sections).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "casetest/casefile.h"
#include "casetest/script.h"
#include "policy/plugins/pluginstest/fake_launcher.h"
#include "policy/runtime/evaluation_data.h"

namespace ovpolicy::casetest {

/// Reads `TYPE echo`, `TYPE = VALUE` (the `vars` notation) or `TYPE error "TEXT"` after a
/// function's parameters into `fn`: what a call does and the return type.
std::optional<std::string> ParsePluginBehaviour(std::string_view rest,
                                                policy::plugins::pluginstest::FakeFunction& fn);

/// The plugins a case declares for one policy set: the fake launcher that starts them and
/// what the engine would have read of them (each plugin's source is its name).
struct RuntimePlugins {
  std::shared_ptr<policy::plugins::pluginstest::FakeLauncher> Launcher;
  std::shared_ptr<const policy::runtime::PluginSources> Sources;
  std::shared_ptr<const policy::runtime::PluginFunctions> Functions;
  std::optional<std::string> Error;
};

/// Reads one line per function or failing plugin (blank lines and `#` lines skipped):
///
///     NAME.FUNC(TYPE, ..., ...TYPE): TYPE echo | = VALUE | error "TEXT"
///     NAME connection|setup "ERROR" ["STDERR"]
///
/// The types are written in the type-constraint syntax; a `...` type is the variadic
/// parameter's. `echo` returns the first argument, `= VALUE` (the `vars` notation) a fixed
/// value, `error` fails the call; both read back as the return type. A failing plugin fails to
/// start with "Plugin connection error" or "Plugin setup error". All plugins belong to the set
/// at `dir`; without a section (`section` null) the set declares none.
RuntimePlugins ParseRuntimePlugins(const Section* section, const std::string& dir);

}  // namespace ovpolicy::casetest
