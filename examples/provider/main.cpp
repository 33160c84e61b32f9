// orvane-provider-example: a provider plugin of protocol 5 or 6 that answers the schema request
// from the schema.json beside its executable. An example and a test peer; never installed.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "jsondoc/document.h"
#include "schema_file.h"

namespace {

namespace ex = ovpolicy::examples::provider;

// Adds an error diagnostic to both protocols' answers, which fails the schema request.
void AddError(ex::ServerOptions& options, const std::string& summary, const std::string& detail) {
  auto* d5 = options.v5.add_diagnostics();
  d5->set_severity(::ovplugin5::Diagnostic::ERROR);
  d5->set_summary(summary);
  d5->set_detail(detail);
  auto* d6 = options.v6.add_diagnostics();
  d6->set_severity(::ovplugin6::Diagnostic::ERROR);
  d6->set_summary(summary);
  d6->set_detail(detail);
}

}  // namespace

int main() {
  if (const char* log = std::getenv("OVTEST_PROVIDER_LOG"); log != nullptr && *log != '\0') {
    std::ofstream(log, std::ios::app) << "start " << ::getpid() << "\n";
  }
  // A provider without its schema file still starts, and fails its schema request with the
  // reason: an empty schema in its place would be taken, and cached, as the real one.
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string missing;
  std::stringstream text;
  if (ec) {
    missing = "readlink /proc/self/exe: " + ec.message();
  } else {
    const std::filesystem::path path = self.parent_path() / "schema.json";
    std::ifstream f(path, std::ios::binary);
    if (!f) {
      missing = "open " + path.string() + ": " + std::strerror(errno);
    } else if (!(text << f.rdbuf()) && f.bad()) {
      missing = "read " + path.string() + ": " + std::strerror(errno);
    }
  }
  auto options = ex::ReadSchemaFile(missing.empty() ? text.str() : "{}");
  if (options.ok() && !missing.empty()) {
    AddError(options.value(), "Cannot read the provider schema file", missing);
  }
  if (!options.ok()) {
    std::fprintf(stderr, "orvane-provider-example: %s\n", options.error().Message().c_str());
    return 1;
  }
  if (auto doc = ovpolicy::jsondoc::Parse(text.str()); doc.ok()) {
    for (const auto& m : doc.value().Members) {
      if (m.Key == "stderr_text" && m.Value.Type == ovpolicy::jsondoc::Type::String) {
        std::fwrite(m.Value.Text.data(), 1, m.Value.Text.size(), stderr);
        std::fflush(stderr);
      }
    }
  }
  return ex::Serve(options.value());
}
