// orvane-provider-example: a provider plugin of protocol 5 or 6 that answers the schema request
// from the schema.json beside its executable. An example and a test peer; never installed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "jsondoc/document.h"
#include "schema_file.h"

int main() {
  namespace ex = ovpolicy::examples::provider;
  if (const char* log = std::getenv("OVTEST_PROVIDER_LOG"); log != nullptr && *log != '\0') {
    std::ofstream(log, std::ios::app) << "start " << ::getpid() << "\n";
  }
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::ifstream f(self.parent_path() / "schema.json", std::ios::binary);
  std::stringstream text;
  text << f.rdbuf();
  auto options = ex::ReadSchemaFile(f ? text.str() : "{}");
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
