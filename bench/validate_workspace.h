// The generated `ovpolicy validate` workspace of the whole-process benchmarks: N policy files of
// three resource policies each over 50 resource types of one provider with two releases in a
// filesystem mirror, and the environment a run of the program gets.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "digest/sha256.h"
#include "internal/archive/testhelper/zip_writer.h"
#include "platform/platform.h"
#include "spawn_wait.h"
#include "strings/hex.h"

namespace ovpolicy::bench {

/// Resource types of the generated provider.
inline constexpr int kWorkspaceTypes = 50;
/// Resource policies per generated file.
inline constexpr int kPoliciesPerFile = 3;

/// The name of the generated resource type `i`.
inline std::string WorkspaceTypeName(int i) { return "example_type_" + std::to_string(i); }

/// The schema.json of one release: 50 resource types of five attributes; the upper release adds
/// one attribute to each.
inline std::string WorkspaceSchemaJson(bool upper) {
  std::string out =
      R"({"protocol": 6, "provider": {"attributes": [{"name": "region", "type": "string"}]}, "resources": {)";
  for (int t = 0; t < kWorkspaceTypes; ++t) {
    out += (t ? ", " : "") + std::string("\"") + WorkspaceTypeName(t) + R"(": {"attributes": [)";
    out += R"({"name": "name", "type": "string"}, {"name": "size", "type": "number"}, )";
    out += R"({"name": "tags", "type": ["map", "string"]}, {"name": "enabled", "type": "bool"}, )";
    out += R"({"name": "zones", "type": ["list", "string"]})";
    if (upper) out += R"(, {"name": "added", "type": "string"})";
    out += "]}";
  }
  return out + "}}";
}

/// Writes `files` policy files (three resource policies each, the first file also declaring the
/// provider) into `dir`, which must exist; the policies take the first `types` resource types
/// in turn.
inline void WriteWorkspacePolicies(const std::string& dir, int files, int types = kWorkspaceTypes) {
  for (int f = 0; f < files; ++f) {
    std::ofstream out(dir + "/p" + std::to_string(1000 + f) + ".policy.vyr");
    if (f == 0) {
      out << "policy {\n  required_providers {\n"
          << "    example = { source = \"acme/example\", version = \">= 1.0.0, < 3.0.0\" }\n  "
             "}\n}\n";
    }
    for (int p = f * kPoliciesPerFile; p < (f + 1) * kPoliciesPerFile; ++p) {
      out << "resource_policy \"" << WorkspaceTypeName(p % types) << "\" \"policy_" << p << "\" {\n"
          << "  filter = attrs.enabled\n"
          << "  enforce {\n"
          << "    condition = attrs.name != \"\" && attrs.size < 100 && core::length(attrs.zones) "
             "> 0\n"
          << "    error_message = \"resource ${attrs.name} breaks policy " << p << "\"\n"
          << "  }\n}\n";
    }
  }
}

/// A new workspace under /tmp: `policies/` with `files` generated files, the mirror with
/// releases 1.0.0 and 2.0.0 of the provider at `providerPath`, the CLI configuration, and empty
/// `home/` and `tmp/`; the policies target the first `types` resource types. Returns its
/// directory.
inline std::string MakeValidateWorkspace(int files, const std::string& providerPath,
                                         int types = kWorkspaceTypes) {
  namespace fs = std::filesystem;
  namespace archive = ovpolicy::internal::archive;
  std::string dir = "/tmp/validate_bench-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  fs::create_directories(dir + "/policies");
  fs::create_directories(dir + "/home");
  fs::create_directories(dir + "/tmp");
  WriteWorkspacePolicies(dir + "/policies", files, types);
  std::ifstream in(providerPath, std::ios::binary);
  const std::string provider((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  const std::string mirror = dir + "/mirror/registry.orvane.io/acme/example";
  fs::create_directories(mirror);
  for (const char* v : {"1.0.0", "2.0.0"}) {
    const std::string zip = archive::testing::ZipBytes(
        {{"orvane-provider-example", provider},
         {"schema.json", WorkspaceSchemaJson(std::string(v) == "2.0.0"), 0100644}});
    std::ofstream(mirror + "/" + v + ".zip", std::ios::binary) << zip;
    std::ofstream(mirror + "/" + v + ".json")
        << "{\"archives\": {\"" << ovpolicy::platform::kPlatform << "\": {\"url\": \"" << v
        << ".zip\", \"hashes\": [\"zh:" << strings::HexEncode(digest::Sha256Of(zip)) << "\"]}}}";
  }
  std::ofstream(mirror + "/index.json") << R"({"versions": {"1.0.0": {}, "2.0.0": {}}})";
  std::ofstream(dir + "/orvane.rc")
      << "provider_installation {\n  filesystem_mirror {\n    path = \"" << dir
      << "/mirror\"\n  }\n}\n";
  return dir;
}

/// Runs the program `args` in workspace `dir` (its home, cache, temporary directory and CLI
/// configuration); `wallMs` is -1 when the program did not exit with 0.
inline SpawnTimes RunInWorkspace(const std::vector<std::string>& args, const std::string& dir) {
  SpawnTimes t = SpawnAndWait(
      args, {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=" + dir + "/home", "TMPDIR=" + dir + "/tmp",
             "XDG_CACHE_HOME=" + dir + "/cache", "OV_CLI_CONFIG_FILE=" + dir + "/orvane.rc"});
  if (t.wallMs < 0 || !WIFEXITED(t.status) || WEXITSTATUS(t.status) != 0) t.wallMs = -1;
  return t;
}

}  // namespace ovpolicy::bench
