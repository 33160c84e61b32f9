/*
 * Asks an external program for a host's token: the child is spawned with this process's
 * environment plus the host as its last argument, and its output goes to HelperToken. A failed
 * step ends in the same empty string, so a caller cannot tell a missing helper from a broken one.
 */
#include "internal/cliconfig/credentials_helper.h"

#include <cstdlib>

#include "jsondoc/record.h"
#include "lookpath/lookpath.h"
#include "process/run.h"

extern char** environ;

namespace ovpolicy::internal::cliconfig {

std::string RunCredentialsHelper(const CredentialsHelper& helper, std::string_view host,
                                 const HelperLimits& limits) {
  const char* path = std::getenv("PATH");
  const std::optional<std::string> exe =
      lookpath::LookPath("orvane-credentials-" + helper.Name, path == nullptr ? "" : path);
  if (!exe) return {};
  process::SpawnOptions o;
  o.Path = *exe;
  o.Args = helper.Args;
  o.Args.push_back("get");
  o.Args.push_back(std::string(host));
  for (char** e = environ; *e != nullptr; ++e) o.Env.emplace_back(*e);
  o.StdinMode = process::Stdin::DevNull;
  o.NewProcessGroup = true;
  process::RunLimits rl;
  rl.Timeout = limits.Timeout;
  rl.MaxStdout = limits.MaxOutput;
  auto run = process::Run(std::move(o), rl);
  if (!run.ok() || !run.value().Succeeded()) return {};
  return HelperToken(run.value().Out);
}

std::string HelperToken(std::string_view output) {
  auto doc = jsondoc::Parse(output);
  if (!doc.ok() || doc.value().Type != jsondoc::Type::Object) return {};
  std::string token;
  const jsondoc::Field fields[] = {jsondoc::Text("token", &token)};
  // ReadObject returns an error when it fails, so a true result is the failure case.
  if (jsondoc::ReadObject(doc.value(), {}, fields)) return {};
  return token;
}

}  // namespace ovpolicy::internal::cliconfig
