// A running policy plugin, and the map of plugins that one evaluation started.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "policy/plugins/call_result.h"
#include "policy/plugins/function.h"
#include "trace/context.h"
#include "value/error.h"
#include "value/type.h"
#include "value/typed_value.h"
#include "vyr/diagnostic.h"

// Thread-safety: a running plugin is safe from any thread; a Plugins map belongs to one thread at a
// time (the evaluation guards its own).
namespace ovpolicy::policy::plugins {

/// What `ListFunctions` gives: the functions by name (possibly none) and diagnostics.
struct ListFunctionsResult {
  FunctionMap Functions;
  vyr::Diagnostics Diags;
};

/// A running policy plugin. Every operation may be called from several threads at once.
class Plugin {
 public:
  virtual ~Plugin() = default;

  /// Calls function `name` with `args`: each argument goes with the type of its parameter
  /// (past the positional ones, `varType`; without one the call fails with "too many
  /// arguments") and the result comes back as `ReturnType`. Any failure is an error; a call
  /// that failed once sent still gives a null of `ReturnType` beside it.
  virtual CallResult ExecuteFunction(const trace::Context& ctx, std::string_view name,
                                     const value::ValueType& returnType,
                                     std::span<const value::ValueType> paramTypes,
                                     const std::optional<value::ValueType>& varType,
                                     std::span<const value::TypedValue> args) const = 0;

  /// The functions the plugin serves.
  virtual ListFunctionsResult ListFunctions(const trace::Context& ctx) const = 0;
};

/// A shared running plugin.
using PluginPtr = std::shared_ptr<const Plugin>;

/// A plugin whose process this program started: `Stop` ends it. `Stop` may be called any
/// number of times, from any thread; only the first call does anything.
class StoppablePlugin : public Plugin {
 public:
  /// Ends the plugin's process.
  virtual void Stop() const = 0;
};

/// A shared plugin that can be stopped.
using StoppablePluginPtr = std::shared_ptr<const StoppablePlugin>;

/// Plugins by name, every one started by `PluginLauncher::Setup`. Used by one thread at a time.
class Plugins {
 public:
  /// Adds or replaces the plugin `name`.
  void Set(std::string name, StoppablePluginPtr plugin);
  /// The plugin `name`, or null.
  StoppablePluginPtr Get(std::string_view name) const;
  /// Stops every plugin, in name order.
  void Stop() const;
  /// The plugins by name.
  const std::map<std::string, StoppablePluginPtr, std::less<>>& All() const { return plugins_; }

 private:
  std::map<std::string, StoppablePluginPtr, std::less<>> plugins_;
};

}  // namespace ovpolicy::policy::plugins
