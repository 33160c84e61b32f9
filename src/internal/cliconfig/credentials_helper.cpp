#include "internal/cliconfig/credentials_helper.h"

#include <cstdlib>

#include "jsondoc/record.h"
#include "lookpath/lookpath.h"
#include "process/run.h"

extern char** environ;

namespace ovpolicy::internal::cliconfig {

std::string runCredentialsHelper(const CredentialsHelper& helper, std::string_view host,
                                 const HelperLimits& limits) {
  const char* path = std::getenv("PATH");
  const std::optional<std::string> exe =
      lookpath::LookPath("orvane-credentials-" + helper.Name, path == nullptr ? "" : path);
  if (!exe) return {};
  process::SpawnOptions o;
  o.path = *exe;
  o.args = helper.Args;
  o.args.push_back("get");
  o.args.push_back(std::string(host));
  for (char** e = environ; *e != nullptr; ++e) o.env.emplace_back(*e);
  o.stdinMode = process::Stdin::DevNull;
  o.newProcessGroup = true;
  process::RunLimits rl;
  rl.timeout = limits.timeout;
  rl.maxStdout = limits.maxOutput;
  auto run = process::Run(std::move(o), rl);
  if (!run.ok() || !run.value().Succeeded()) return {};
  auto doc = jsondoc::Parse(run.value().out);
  if (!doc.ok() || doc.value().type != jsondoc::Type::Object) return {};
  std::string token;
  const jsondoc::Field fields[] = {jsondoc::Text("token", &token)};
  if (jsondoc::ReadObject(doc.value(), {}, fields)) return {};
  return token;
}

}  // namespace ovpolicy::internal::cliconfig
