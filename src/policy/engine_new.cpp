// `New`: preparation, the policy sets' plugins and the provider version check.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "policy/configs/policy_framework.h"
#include "policy/configs/version_conflicts.h"
#include "policy/diagnostics/builder.h"
#include "policy/engine.h"
#include "policy/engine_record.h"
#include "policy/plugins/connect.h"
#include "policy/plugins/source_path.h"
#include "trace/span.h"

namespace ovpolicy::policy {
namespace {

using Clock = std::chrono::steady_clock;

// Truncates toward zero, so 1.9 ms is logged as 1 and anything below a millisecond as 0.
std::int64_t WholeMs(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Cuts at the last slash and drops it: "p/a.policy.vyr" gives "p". A path without a slash gives
// the empty string.
std::string DirOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Sums the lengths of the lists, so a key with two policies and a key with one give 3, not 2.
template <class M>
std::size_t CountPolicies(const M& lists) {
  std::size_t n = 0;
  for (const auto& [key, list] : lists) n += list.size();
  return n;
}

// Starts, lists and stops the plugins of every policy set; records what was accepted.
void ListPlugins(const trace::Context& ctx, const configs::PolicyFiles& data,
                 const EngineOpts& opts, plugins::PluginLauncher& launcher,
                 runtime::PluginSources& sources, runtime::PluginFunctions& functions,
                 vyr::Diagnostics& diags) {
  for (const auto& [dir, file] : data.Files) {
    // Taking the references creates the set's entries at once, so a set without plugins still has
    // an empty entry in both maps.
    auto& setSources = sources[dir];
    auto& setFunctions = functions[dir];
    std::map<std::string, std::string> declaredIn;
    if (!file->Policy.Plugins) continue;
    for (const auto& [path, block] : *file->Policy.Plugins) {
      for (const auto& [name, source] : block.Sources) {
        // Only accepted plugins are in `setSources`, so a name whose start failed is not a
        // duplicate. The map belongs to one set, which leaves other sets free to use the same
        // name.
        if (auto taken = setSources.find(name); taken != setSources.end()) {
          diags.Append(diagnostics::Error("Duplicate plugin definition")
                           .WithDetailf("Plugin %q is already defined in %s with source %q. "
                                        "Cannot redefine in %s with source %q. Each plugin must "
                                        "be defined only once within a policy set.",
                                        name, declaredIn[name], taken->second, path, source)
                           .WithSubject(block.Range)
                           .Build());
          continue;
        }
        // Written before the outcome is known. That is harmless after a failed start, because the
        // entry is read only once `setSources` holds the name, and the declaration accepted by
        // then has overwritten it.
        declaredIn[name] = path;
        // A plugin handed in by the caller stays the caller's: it is asked for its functions but
        // neither started nor stopped here. The declared source is recorded as written and is not
        // resolved to a path.
        if (auto ext = opts.Plugins.find(name); ext != opts.Plugins.end()) {
          setSources[name] = source;
          plugins::ListFunctionsResult listed = ext->second->ListFunctions(ctx);
          setFunctions[name] = std::move(listed.Functions);
          diags.Extend(listed.Diags);
          continue;
        }
        // A source is resolved against the directory of the file that declares it: "bin/x" in
        // "p/a.policy.vyr" becomes "p/bin/x".
        const std::string exe = plugins::JoinSourcePath(DirOf(path), source);
        plugins::SetupResult started = launcher.Setup(ctx, name, exe);
        diags.Extend(started.Diags);
        // A failed start leaves the name unrecorded, so a later file of the set may still declare
        // it and be tried.
        if (!started.Plugin) continue;
        setSources[name] = source;
        plugins::ListFunctionsResult listed = started.Plugin->ListFunctions(ctx);
        setFunctions[name] = std::move(listed.Functions);
        diags.Extend(listed.Diags);
        // The process was needed for its listing only. What outlives it is the source and the
        // functions, from which an evaluation can start it again.
        started.Plugin->Stop();
      }
    }
  }
}

}  // namespace

// Does not return early on errors: the caller gets an engine along with the diagnostics and has to
// check `HasErrors` itself. Diagnostics come in the order preparation, plugins, provider
// constraints.
NewResult New(const trace::Context& ctx, const runtime::framework::FileMap& files,
              const EngineOpts& opts) {
  trace::Span span(ctx, "policy.engine.new");
  span.SetAttribute("policy.files.count", files.size());
  vyrlog::LoggerPtr logger = opts.Logger ? opts.Logger : vyrlog::NullLogger();
  const Clock::time_point start = Clock::now();

  configs::PolicyFiles data;
  data.Inputs = opts.Inputs;
  data.PolicySetInputs = opts.PolicySetInputs;
  data.PolicySetSensitiveVariables = opts.PolicySetSensitiveVariables;
  configs::PolicyFramework fw = configs::NewPolicyFramework(std::move(data));

  const Clock::time_point prepareStart = Clock::now();
  auto prepared = fw.Prepare(span.GetContext(), files);
  const Clock::duration prepareTime = Clock::now() - prepareStart;
  vyr::Diagnostics diags = std::move(prepared.Diags);

  auto sources = std::make_shared<runtime::PluginSources>();
  auto functions = std::make_shared<runtime::PluginFunctions>();
  std::shared_ptr<plugins::PluginLauncher> launcher =
      opts.Launcher ? opts.Launcher : plugins::DefaultLauncher();
  // Runs even when preparation reported errors, so that one call shows plugin faults together with
  // parse faults.
  ListPlugins(span.GetContext(), fw.Data, opts, *launcher, *sources, *functions, diags);
  diags.Extend(configs::ValidateRequiredProviderConstraints(fw.Data.Files));

  // Marks the errors of all three steps at once, so it has to come after the last of them. The
  // mark is set on the diagnostic that `diags` shares; warnings stay unmarked.
  if (diags.HasErrors()) {
    span.SetError("policy engine setup produced errors");
    for (const auto& d : diags) {
      if (d->Severity == vyr::DiagnosticSeverity::Error) {
        diagnostics::ForDiagnostic(d).WithEvaluateResult(types::EvaluateResult::SetupError);
      }
    }
  }
  // A view into `fw.Data`, to be read only before the moves below empty it.
  const configs::PolicyFiles& found = fw.Data;
  span.SetAttribute("policy.resource_policies.count", found.ResourcePolicies.size());
  span.SetAttribute("policy.provider_policies.count", found.ProviderPolicies.size());
  span.SetAttribute("policy.module_policies.count", found.ModulePolicies.size());

  // The check spares the counting and the clock reading when the entry would not be written.
  if (logger->IsDebug()) {
    logger->Debug(
        "policy engine built",
        {"files", files.size(), "resource_policies", CountPolicies(found.ResourcePolicies),
         "provider_policies", CountPolicies(found.ProviderPolicies), "module_policies",
         CountPolicies(found.ModulePolicies), "diagnostics", diags.size(), "errors",
         diags.HasErrors(), "prepare_ms", WholeMs(prepareTime), "total_ms",
         WholeMs(Clock::now() - start)});
  }

  EngineParts parts;
  parts.Logger = std::move(logger);
  parts.Graph = std::move(prepared.Graph);
  parts.PluginSources = std::move(sources);
  parts.PluginFunctions = std::move(functions);
  for (auto& [dir, set] : fw.Data.Files) {
    // The policies' own locals were listed for the shadowing check of preparation only.
    std::vector<configs::PolicyLocal>().swap(set->PolicyLocals);
    parts.Policies.emplace(dir, std::move(set));
  }
  parts.ResourcePolicies = std::move(fw.Data.ResourcePolicies);
  parts.ProviderPolicies = std::move(fw.Data.ProviderPolicies);
  parts.ModulePolicies = std::move(fw.Data.ModulePolicies);
  // Keyed by the address of each policy. Moving the policy maps moves the pointers and not the
  // policies they point to, so these keys still match.
  parts.ResourcePolicyOperations = std::move(fw.Data.ResourcePolicyOperations);
  parts.Launcher = std::move(launcher);
  return NewResult{std::make_shared<EngineRecord>(std::move(parts)), std::move(diags)};
}

}  // namespace ovpolicy::policy
