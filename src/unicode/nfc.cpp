#include "unicode/nfc.h"

#include <utf8proc.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr std::size_t kBlock = 256;

// The offset of the first 256-byte block of `p` with a byte above 0x7F (the end of the last
// whole block if none has one). The compiler vectorises the inner loop.
inline __attribute__((always_inline)) std::size_t AsciiBlocksBody(const char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    std::uint64_t any = 0;
    for (std::size_t j = 0; j < kBlock; j += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i + j, sizeof w);
      any |= w;
    }
    if ((any & kHighBits) != 0) break;
  }
  return i;
}

std::size_t AsciiBlocks(const char* p, std::size_t n) { return AsciiBlocksBody(p, n); }

#if defined(__x86_64__) && defined(__GNUC__)
// The same with 32-byte vectors, on processors that have them.
__attribute__((target("avx2"))) std::size_t AsciiBlocksAvx2(const char* p, std::size_t n) {
  return AsciiBlocksBody(p, n);
}
// False until set (also while other files' static objects are built): the plain form is used.
const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// Copies whole words and ORs them together; the compiler vectorises the loop.
inline __attribute__((always_inline)) bool CopyIsAsciiBody(char* out, const char* p,
                                                           std::size_t n) {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    std::memcpy(out + i, &w, sizeof w);
    any |= w;
  }
  for (; i < n; ++i) {
    out[i] = p[i];
    any |= static_cast<unsigned char>(p[i]);
  }
  return (any & kHighBits) == 0;
}

bool CopyIsAsciiPlain(char* out, const char* p, std::size_t n) {
  return CopyIsAsciiBody(out, p, n);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Copies 32 bytes from `p` to `out` and returns them.
__attribute__((target("avx2"), always_inline)) inline __m256i Copy32(char* out, const char* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
  return v;
}

// Copies `n` ≥ 32 bytes in 32-byte vectors, 128 bytes a step, ORing them together; the last
// vector ends at the end of the text. Each byte is loaded once, for the copy and the check,
// and there is no early exit: every byte is copied either way.
__attribute__((target("avx2"))) bool CopyIsAsciiAvx2(char* out, const char* p, std::size_t n) {
  __m256i any0 = _mm256_setzero_si256();
  __m256i any1 = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 128 <= n; i += 128) {
    any0 = _mm256_or_si256(
        any0, _mm256_or_si256(Copy32(out + i, p + i), Copy32(out + i + 32, p + i + 32)));
    any1 = _mm256_or_si256(
        any1, _mm256_or_si256(Copy32(out + i + 64, p + i + 64), Copy32(out + i + 96, p + i + 96)));
  }
  for (; i + 32 <= n; i += 32) any0 = _mm256_or_si256(any0, Copy32(out + i, p + i));
  if (i < n) any1 = _mm256_or_si256(any1, Copy32(out + n - 32, p + n - 32));
  return _mm256_movemask_epi8(_mm256_or_si256(any0, any1)) == 0;
}
#endif

}  // namespace

bool CopyIsAscii(char* out, std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  if (n < kBlock) return CopyIsAsciiPlain(out, p, n);
#if defined(__x86_64__) && defined(__GNUC__)
  // Longer text: one pass of vectors where the processor has them, faster than the library's
  // copy and a check after it ...
  if (kHaveAvx2) return CopyIsAsciiAvx2(out, p, n);
#endif
  // ... and otherwise the library's copy and a separate check, faster than one plain pass.
  std::memcpy(out, p, n);
  const std::size_t i = AsciiBlocks(p, n);
  if (i + kBlock <= n) return false;  // a block with a high bit
  // The rest, at most 255 bytes, as words; the last one ends at the end of the text (n ≥ 8).
  std::uint64_t any = 0;
  std::size_t j = i;
  for (; j + 8 <= n; j += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + j, sizeof w);
    any |= w;
  }
  if (j < n) {
    std::uint64_t w;
    std::memcpy(&w, p + n - 8, sizeof w);
    any |= w;
  }
  return (any & kHighBits) == 0;
}

bool MayNeedNfc(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  // Most text is ASCII: whole blocks of words settle that, and only from the first block with
  // a high bit on are the bytes looked at more closely.
#if defined(__x86_64__) && defined(__GNUC__)
  std::size_t i = kHaveAvx2 ? AsciiBlocksAvx2(p, n) : AsciiBlocks(p, n);
#else
  std::size_t i = AsciiBlocks(p, n);
#endif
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
