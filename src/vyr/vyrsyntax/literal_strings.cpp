#include "vyr/vyrsyntax/literal_strings.h"

#include <cstring>
#include <utility>

namespace ovpolicy::vyr::vyrsyntax {
namespace {

constexpr std::size_t kFirstSlots = 64;

// A hash of the bytes (FNV-1a steps over eight bytes at a time, their high bits folded down),
// never 0 (the mark of an empty slot); 0 when a byte is not ASCII: only an ASCII text is
// certain to keep its bytes as a value (other texts are normalized).
std::uint64_t AsciiHash(std::string_view text) {
  constexpr std::uint64_t kPrime = 0x100000001b3ull;
  std::uint64_t h = 0xcbf29ce484222325ull;
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    seen |= word;
    h = (h ^ word) * kPrime;
    h ^= h >> 29;
  }
  for (; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    seen |= b;
    h = (h ^ b) * kPrime;
  }
  if ((seen & 0x8080808080808080ull) != 0) return 0;
  h ^= h >> 29;
  return h == 0 ? 1 : h;
}

}  // namespace

value::TypedValue LiteralStrings::Get(std::string_view text) {
  if (text.size() > kMaxBytes) return value::StringVal(text);
  const std::uint64_t hash = AsciiHash(text);
  if (hash == 0) return value::StringVal(text);
  if (slots_.empty()) slots_.resize(kFirstSlots);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.Hash == 0) {
      value::TypedValue v = value::StringVal(text);
      if (used_ >= kMaxEntries) return v;
      slot.Hash = hash;
      slot.Val = v;
      // At most half full, so that probes stay short and an empty slot always ends them.
      if (++used_ * 2 > slots_.size()) Grow();
      return v;
    }
    if (slot.Hash == hash && slot.Val.AsString() == text) return slot.Val;
  }
}

void LiteralStrings::Grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.clear();
  slots_.resize(old.size() * 2);
  const std::size_t mask = slots_.size() - 1;
  for (Slot& s : old) {
    if (s.Hash == 0) continue;
    std::size_t i = s.Hash & mask;
    while (slots_[i].Hash != 0) i = (i + 1) & mask;
    slots_[i] = std::move(s);
  }
}

}  // namespace ovpolicy::vyr::vyrsyntax
