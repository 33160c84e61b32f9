#include "unicode/nfc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utf8proc.h>

#include "unicode/utf8.h"

static_assert(UTF8PROC_VERSION_MAJOR > 2 ||
                  (UTF8PROC_VERSION_MAJOR == 2 && UTF8PROC_VERSION_MINOR >= 8),
              "utf8proc 2.8 (Unicode 15.0) or newer is required");

namespace ovpolicy::unicode {
namespace {

void AppendNfcRun(std::string& out, std::string_view run) {
  if (!MayNeedNfc(run)) {
    out.append(run);
    return;
  }
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(run.data()),
                   static_cast<utf8proc_ssize_t>(run.size()), &mapped,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0) {
    out.append(run);  // cannot happen for a well-formed run; keep the bytes rather than lose them
  } else {
    out.append(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n));
  }
  std::free(mapped);
}

}  // namespace

bool MayNeedNfc(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  // Eight bytes at a time: a word without a high bit holds ASCII only.
  for (; i + 32 <= n; i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, p + i, sizeof w);
    if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) == 0) continue;
    for (std::size_t j = 0; j < 32; ++j) {
      if (static_cast<unsigned char>(p[i + j]) >= 0xCC) return true;
    }
  }
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) >= 0xCC) return true;
  }
  return false;
}

std::string Nfc(std::string_view text) {
  if (!MayNeedNfc(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t valid = ValidPrefixLength(text.substr(pos));
    AppendNfcRun(out, text.substr(pos, valid));
    pos += valid;
    if (pos < text.size()) out.push_back(text[pos++]);  // an invalid byte is a barrier
  }
  return out;
}

}  // namespace ovpolicy::unicode
