// A launcher of scripted, in-process plugins for tests and the case runner.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "policy/plugins/launcher.h"
#include "sync/mutex.h"

// Thread-safety: every class here is safe from any thread: each guards its state with its own
// mutex.
namespace ovpolicy::policy::plugins::pluginstest {

/// The function returns its first argument (null of the return type when it has none).
struct Echo {};
/// The function returns this value.
struct Fixed {
  value::TypedValue Value;
};
/// The function fails with this text (and a null of the return type, as a failed call gives).
struct Fail {
  std::string Text;
};
/// What a scripted function does when called.
using Behaviour = std::variant<Echo, Fixed, Fail>;

/// One scripted function: the record the plugin lists and what a call does.
struct FakeFunction {
  Function Record;
  Behaviour Does = Echo{};
};

/// How `Setup` of one plugin fails; without one it succeeds.
struct SetupFailure {
  /// True: "Plugin setup error"; false: "Plugin connection error".
  bool AtSetup = false;
  std::string Error;
  std::string Stderr;
};

/// The script of one plugin name.
struct FakePluginScript {
  std::map<std::string, FakeFunction, std::less<>> Functions;
  std::optional<SetupFailure> Failure;
};

/// One call that reached `ExecuteFunction`, as it came.
struct FakeCall {
  std::string Plugin;
  std::string Function;
  value::ValueType ReturnType;
  std::vector<value::ValueType> ParamTypes;
  std::optional<value::ValueType> VarType;
  std::vector<value::TypedValue> Args;
};

/// What a launcher saw; shared with the plugins it started, which record into it.
class FakeRecord {
 public:
  /// Every (name, path) that `Setup` got, in call order.
  std::vector<std::pair<std::string, std::string>> Setups() const;
  /// Every call of a started plugin's functions, in call order.
  std::vector<FakeCall> Calls() const;
  /// The number of plugins started.
  std::size_t Started() const;
  /// The number of started plugins that were stopped (each counted once).
  std::size_t Stopped() const;

  void AddSetup(std::string name, std::string path);
  void AddCall(FakeCall call);
  void AddStarted();
  void AddStopped();

 private:
  mutable sync::Mutex mu_;
  std::vector<std::pair<std::string, std::string>> setups_ OV_GUARDED_BY(mu_);
  std::vector<FakeCall> calls_ OV_GUARDED_BY(mu_);
  std::size_t started_ OV_GUARDED_BY(mu_) = 0;
  std::size_t stopped_ OV_GUARDED_BY(mu_) = 0;
};

/// A scripted plugin, for handing in as a running plugin or as what the launcher starts.
/// `ExecuteFunction` applies the call rule on argument count, records the call and then does
/// what the script says; an unknown function fails with "unknown function NAME".
class FakePlugin final : public StoppablePlugin {
 public:
  /// A plugin `name` running `script`, recording into `record` (may be null).
  FakePlugin(std::string name, FakePluginScript script, std::shared_ptr<FakeRecord> record);

  CallResult ExecuteFunction(const trace::Context& ctx, std::string_view name,
                             const value::ValueType& returnType,
                             std::span<const value::ValueType> paramTypes,
                             const std::optional<value::ValueType>& varType,
                             std::span<const value::TypedValue> args) const override;
  ListFunctionsResult ListFunctions(const trace::Context& ctx) const override;
  void Stop() const override;
  /// Reports whether `Stop` was called.
  bool IsStopped() const;

 private:
  std::string name_;
  FakePluginScript script_;
  std::shared_ptr<FakeRecord> record_;
  mutable sync::Mutex mu_;
  mutable bool stopped_ OV_GUARDED_BY(mu_) = false;
};

/// A launcher whose plugins follow scripts by name; a name without a script starts a plugin
/// with no functions. Safe to use from several threads.
class FakeLauncher final : public PluginLauncher {
 public:
  FakeLauncher() : record_(std::make_shared<FakeRecord>()) {}
  /// Sets the script of plugin `name`.
  void Script(std::string name, FakePluginScript script);
  /// What the launcher and its plugins saw.
  const FakeRecord& Record() const { return *record_; }

 protected:
  SetupResult DoSetup(const trace::Context& ctx, std::string_view name,
                      std::string_view path) override;

 private:
  mutable sync::Mutex mu_;
  std::map<std::string, FakePluginScript, std::less<>> scripts_ OV_GUARDED_BY(mu_);
  std::shared_ptr<FakeRecord> record_;
};

}  // namespace ovpolicy::policy::plugins::pluginstest
