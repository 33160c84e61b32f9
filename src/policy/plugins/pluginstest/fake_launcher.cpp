/*
 * Runs scripted plugins inside the test process. Setup looks up the script by plugin name and
 * gives the new plugin its own copy, so scripting a name again affects later setups only. The
 * launcher and its plugins hold one record through a shared pointer, so a plugin can go on
 * recording after its launcher is gone.
 */
#include "policy/plugins/pluginstest/fake_launcher.h"

#include "sync/mutex.h"
#include "value/convert.h"
#include "value/value.h"

namespace ovpolicy::policy::plugins::pluginstest {

// Returns a copy made under the lock, so a caller can walk it while other threads add entries.
std::vector<std::pair<std::string, std::string>> FakeRecord::Setups() const {
  sync::MutexLock lock(mu_);
  return setups_;
}

std::vector<FakeCall> FakeRecord::Calls() const {
  sync::MutexLock lock(mu_);
  return calls_;
}

std::size_t FakeRecord::Started() const {
  sync::MutexLock lock(mu_);
  return started_;
}

std::size_t FakeRecord::Stopped() const {
  sync::MutexLock lock(mu_);
  return stopped_;
}

void FakeRecord::AddSetup(std::string name, std::string path) {
  sync::MutexLock lock(mu_);
  setups_.emplace_back(std::move(name), std::move(path));
}

void FakeRecord::AddCall(FakeCall call) {
  sync::MutexLock lock(mu_);
  calls_.push_back(std::move(call));
}

void FakeRecord::AddStarted() {
  sync::MutexLock lock(mu_);
  ++started_;
}

void FakeRecord::AddStopped() {
  sync::MutexLock lock(mu_);
  ++stopped_;
}

FakePlugin::FakePlugin(std::string name, FakePluginScript script,
                       std::shared_ptr<FakeRecord> record)
    : name_(std::move(name)), script_(std::move(script)), record_(std::move(record)) {}

CallResult FakePlugin::ExecuteFunction(const trace::Context&, std::string_view name,
                                       const value::ValueType& returnType,
                                       std::span<const value::ValueType> paramTypes,
                                       const std::optional<value::ValueType>& varType,
                                       std::span<const value::TypedValue> args) const {
  // Checked before recording, so a refused call does not appear in Calls(). With two parameter
  // types and no variadic type a third argument is refused, while too few arguments pass.
  if (args.size() > paramTypes.size() && !varType) return errors::Error("too many arguments");
  if (record_) {
    // Recorded before the function is looked up, so calls to unknown names are kept too. The spans
    // only borrow the caller's elements, hence the copies.
    record_->AddCall(FakeCall{name_,
                              std::string(name),
                              returnType,
                              {paramTypes.begin(), paramTypes.end()},
                              varType,
                              {args.begin(), args.end()}});
  }
  auto it = script_.Functions.find(name);
  if (it == script_.Functions.end()) return errors::Error("unknown function " + std::string(name));
  const Behaviour& does = it->second.Does;
  if (const auto* fail = std::get_if<Fail>(&does)) {
    return CallResult(value::NullVal(returnType), errors::Error(fail->Text));
  }
  value::TypedValue out = std::holds_alternative<Fixed>(does) ? std::get<Fixed>(does).Value
                          : args.empty()                      ? value::NullVal(returnType)
                                                              : args.front();
  // Fixed and echoed values both have to fit the type the caller asked for; a failed conversion
  // becomes the call's error.
  auto converted = value::Convert(out, returnType);
  if (!converted) return errors::Error(converted.error().Text());
  return *converted;
}

ListFunctionsResult FakePlugin::ListFunctions(const trace::Context&) const {
  ListFunctionsResult out;
  // The names listed are the script's keys, the same ones ExecuteFunction looks up.
  for (const auto& [name, fn] : script_.Functions) out.Functions.emplace(name, fn.Record);
  return out;
}

void FakePlugin::Stop() const {
  sync::MutexLock lock(mu_);
  // Test and set happen under one lock, so of two racing calls just one reaches AddStopped.
  if (stopped_) return;
  stopped_ = true;
  if (record_) record_->AddStopped();
}

bool FakePlugin::IsStopped() const {
  sync::MutexLock lock(mu_);
  return stopped_;
}

void FakeLauncher::Script(std::string name, FakePluginScript script) {
  sync::MutexLock lock(mu_);
  scripts_[std::move(name)] = std::move(script);
}

SetupResult FakeLauncher::DoSetup(const trace::Context&, std::string_view name,
                                  std::string_view path) {
  // Recorded before the script is consulted, so failed setups are listed as well.
  record_->AddSetup(std::string(name), std::string(path));
  FakePluginScript script;
  {
    sync::MutexLock lock(mu_);
    // Copied under the lock, so a concurrent Script call cannot change it halfway. Without an
    // entry the default script stays: no functions and no failure.
    if (auto it = scripts_.find(name); it != scripts_.end()) script = it->second;
  }
  SetupResult res;
  if (script.Failure) {
    const SetupFailure& f = *script.Failure;
    res.Diags.Append(f.AtSetup ? PluginSetupError(name, f.Error, f.Stderr)
                               : PluginConnectionError(name, f.Error, f.Stderr));
    return res;
  }
  // Reached only without a scripted failure, so Started() leaves failed setups out.
  record_->AddStarted();
  res.Plugin = std::make_shared<FakePlugin>(std::string(name), std::move(script), record_);
  return res;
}

}  // namespace ovpolicy::policy::plugins::pluginstest
