// Writes a filesystem mirror of the example provider: for each release given, a zip holding the
// provider executable and that release's schema.json, its version file with the archive's
// "zh:" and "h1:" hashes, and the index listing every release.
//
// Usage: quickstart_mirror MIRROR_DIR PROVIDER_EXE HOST/NAMESPACE/TYPE VERSION=SCHEMA_JSON...
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "digest/sha256.h"
#include "internal/archive/archive.h"
#include "internal/archive/testhelper/zip_writer.h"
#include "platform/platform.h"
#include "strings/hex.h"

namespace {

namespace fs = std::filesystem;
namespace archive = ovpolicy::internal::archive;

bool ReadAll(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// The flush comes before the state is read because output is buffered: a full disk may show only
// when the bytes leave the buffer.
bool WriteAll(const fs::path& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  return static_cast<bool>(f.flush());
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "quickstart_mirror: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Five counts the program name, the three fixed arguments and at least one release.
  if (argc < 5) {
    return Fail(
        "usage: quickstart_mirror MIRROR_DIR PROVIDER_EXE HOST/NAMESPACE/TYPE "
        "VERSION=SCHEMA_JSON...");
  }
  // The slashes in HOST/NAMESPACE/TYPE make it three directory levels below the mirror.
  const fs::path dir = fs::path(argv[1]) / argv[3];
  std::string exe;
  if (!ReadAll(argv[2], exe)) return Fail(std::string("cannot read ") + argv[2]);
  std::error_code ec;
  // Clears this provider's directory first, so that releases from an earlier run do not linger
  // beside the new index. Other providers in the mirror are untouched.
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  if (ec) return Fail("cannot create " + dir.string() + ": " + ec.message());

  std::string index = "{\"versions\": {";
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    // Splits at the first equals sign, so the path may hold more of them: "1.2.0=a=b.json" gives
    // version 1.2.0 and path a=b.json. An empty version is refused.
    const auto eq = arg.find('=');
    if (eq == std::string::npos || eq == 0)
      return Fail("\"" + arg + "\" is no VERSION=SCHEMA_JSON");
    const std::string version = arg.substr(0, eq);
    std::string schema;
    if (!ReadAll(arg.substr(eq + 1), schema)) return Fail("cannot read " + arg.substr(eq + 1));
    const std::string zipName = "example_" + version + ".zip";
    const std::string zip = archive::testing::ZipBytes(
        {{"orvane-provider-example", exe}, {"schema.json", schema, 0100644}});
    if (!WriteAll(dir / zipName, zip)) return Fail("cannot write " + zipName);
    // ContentHash reads the archive by its path, so the zip must be on disk by now. The "zh:" hash
    // below is the SHA-256 of the same bytes in memory.
    auto h1 = archive::ContentHash((dir / zipName).string());
    if (!h1.ok()) return Fail(h1.error().Message());
    const std::string versionFile =
        "{\"archives\": {\"" + std::string(ovpolicy::platform::kPlatform) + "\": {\"url\": \"" +
        zipName +
        "\", \"hashes\": [\"zh:" + ovpolicy::strings::HexEncode(ovpolicy::digest::Sha256Of(zip)) +
        "\", \"" + h1.value() + "\"]}}}\n";
    if (!WriteAll(dir / (version + ".json"), versionFile))
      return Fail("cannot write the version file");
    // Only the first release, at i = 4, goes without a leading comma: two releases give "1.0.0":
    // {}, "1.1.0": {}.
    index += (i > 4 ? ", \"" : "\"") + version + "\": {}";
  }
  index += "}}\n";
  // Written last, so a failure in the loop returns before an index can name a release whose files
  // are incomplete.
  if (!WriteAll(dir / "index.json", index)) return Fail("cannot write index.json");
  return 0;
}
