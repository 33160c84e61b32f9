/*
 * Wraps a launcher's DoSetup in a trace span and settles its result, so that a caller gets a
 * plugin or an error, but not both or neither. The two error functions differ in summary and verb
 * and share PluginError, which builds the detail text. Setup also uses the connection error for a
 * launch that returned nothing.
 */
#include "policy/plugins/launcher.h"

#include <string>

#include "policy/diagnostics/builder.h"
#include "trace/span.h"
#include "unicode/quote.h"

namespace ovpolicy::policy::plugins {
namespace {

constexpr std::string_view kStderrIntro =
    "\n\nThe plugin wrote the following to stderr, please include it in any bug reports "
    "filed:\n\n";

// Adds a full stop after the error, so callers pass text without one: "exec: no such file" ends as
// "exec: no such file." before the stderr part, which is left out when empty.
vyr::DiagnosticPtr PluginError(std::string_view summary, std::string_view verb,
                               std::string_view name, std::string_view error,
                               std::string_view stderrText) {
  std::string detail = "Error ";
  detail += verb;
  detail += " plugin ";
  detail += unicode::Quote(name);
  detail += ": ";
  detail += error;
  detail += '.';
  if (!stderrText.empty()) {
    detail += kStderrIntro;
    detail += stderrText;
  }
  return diagnostics::Error(std::string(summary)).WithDetail(std::move(detail)).Build();
}

}  // namespace

vyr::DiagnosticPtr PluginConnectionError(std::string_view name, std::string_view error,
                                         std::string_view stderrText) {
  return PluginError("Plugin connection error", "connecting to", name, error, stderrText);
}

vyr::DiagnosticPtr PluginSetupError(std::string_view name, std::string_view error,
                                    std::string_view stderrText) {
  return PluginError("Plugin setup error", "setting up", name, error, stderrText);
}

SetupResult PluginLauncher::Setup(const trace::Context& ctx, std::string_view name,
                                  std::string_view path) {
  trace::Span span(ctx, "policy.plugin.setup");
  span.SetAttribute("policy.plugin.name", name);
  span.SetAttribute("policy.plugin.path", path);
  SetupResult res = DoSetup(span.GetContext(), name, path);
  if (res.Diags.HasErrors()) {
    // Stop has to come before the pointer is dropped, as the caller gets no plugin to stop.
    if (res.Plugin) res.Plugin->Stop();
    res.Plugin = nullptr;
  } else if (res.Plugin == nullptr) {
    res.Diags.Append(PluginConnectionError(name, "the plugin host returned no plugin", ""));
  }
  // Tested again because the branch above may have added an error.
  if (res.Diags.HasErrors()) span.SetError(res.Diags.Error());
  return res;
}

}  // namespace ovpolicy::policy::plugins
