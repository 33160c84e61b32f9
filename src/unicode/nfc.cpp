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

namespace {

// True when one of the `n` bytes at `p` is 0xCC or above.
bool HasByteFromCC(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) >= 0xCC) return true;
  }
  return false;
}

}  // namespace

bool MayNeedNfc(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  constexpr std::size_t kBlock = 256;
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  // Most text is ASCII: OR whole blocks of words together (the compiler vectorises the inner
  // loop) and look closer only from the first block with a high bit.
  for (; i + kBlock <= n; i += kBlock) {
    std::uint64_t any = 0;
    for (std::size_t j = 0; j < kBlock; j += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i + j, sizeof w);
      any |= w;
    }
    if ((any & kHighBits) != 0) break;
  }
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    if ((w & kHighBits) != 0 && HasByteFromCC(p + i, 8)) return true;
  }
  if (i == n) return false;
  // The last 1..7 bytes: one word ending at the end of the text, or a zero-padded one.
  const std::size_t at = n >= 8 ? n - 8 : i;
  std::uint64_t w = 0;
  std::memcpy(&w, p + at, n - at);
  return (w & kHighBits) != 0 && HasByteFromCC(p + at, n - at);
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
