// Fuzz target: what provider installation reads from outside: signature packet headers, the
// signature and key packets of a full signature check, checksum lists, zip archives (unpacked and
// content-hashed) and mirror index and version files.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/archive/archive.h"
#include "internal/archive/signature.h"
#include "internal/archive/signature_math.h"
#include "internal/mirror/mirror.h"
#include "jsondoc/document.h"

namespace archive = ovpolicy::internal::archive;
namespace mirror = ovpolicy::internal::mirror;
namespace registry = ovpolicy::internal::registry;

namespace {

// The folder of the zip inputs, below TMPDIR, removed when the process exits.
struct WorkFolder {
  std::string path;
  WorkFolder() {
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
           "/provider_install_fuzz-XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) std::abort();
  }
  ~WorkFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::string& WorkDir() {
  static const WorkFolder dir;
  return dir.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  (void)archive::SignatureCreationTime(src);
  if (size >= 2) {  // two lengths, then the document, the signature packet and the key packet
    const std::size_t doc = std::min<std::size_t>(data[0], size - 2),
                      sig = std::min<std::size_t>(data[1], size - 2 - doc);
    const std::string_view rest = src.substr(2);
    (void)archive::SignatureMathVerifies(rest.substr(0, doc), rest.substr(doc, sig),
                                         rest.substr(doc + sig));
  }
  const std::size_t nl = src.find('\n');
  if (nl != std::string_view::npos) (void)archive::ShasumFor(src.substr(nl + 1), src.substr(0, nl));
  if (auto doc = ovpolicy::jsondoc::Parse(src); doc.ok()) {
    std::vector<registry::ProviderVersion> versions;
    (void)mirror::ReadMirrorIndex(doc.value(), versions);
    std::map<std::string, mirror::MirrorEntry> archives;
    (void)mirror::ReadMirrorArchives(doc.value(), archives);
    for (const auto& [_, e] : archives) (void)mirror::MirrorArchivePath("h/n/t", e.URL);
  }
  if (size >= 22) {  // the smallest zip: an end-of-central-directory record
    const std::string zip = WorkDir() + "/in.zip", out = WorkDir() + "/out";
    {
      std::ofstream f(zip, std::ios::binary | std::ios::trunc);
      f.write(src.data(), static_cast<std::streamsize>(src.size()));
    }
    const archive::ArchiveBounds bounds{1 << 20, 4 << 20, 64};
    (void)archive::ContentHash(zip, bounds);
    auto files = archive::Unzip(zip, out, bounds);
    // Every file lies directly in the target and nothing else appears beside it.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(out, ec)) {
      if (!e.is_regular_file() || e.is_symlink()) __builtin_trap();
    }
    for (const auto& e : std::filesystem::directory_iterator(WorkDir(), ec)) {
      const std::string name = e.path().filename().string();
      if (name != "in.zip" && name != "out") __builtin_trap();
    }
    std::filesystem::remove_all(out, ec);
  }
  return 0;
}
