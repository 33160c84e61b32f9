#include "vyr/vyrsyntax/literal_strings.h"
#include "value/value.h"

#include <cstring>
#include <utility>
#include <vector>

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// Small, so that a small parse does not pay for a table it hardly uses.
constexpr std::size_t kFirstSlots = 8;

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

// Reports whether `text` is a whole number short enough to be kept in its value itself.
bool IsInlineWhole(std::string_view text) {
  if (text.size() > 18) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The slot of `slots` that `same` accepts under `hash`, or the empty slot where it would go.
template <class S, class Same>
S& Probe(std::vector<S>& slots, std::uint64_t hash, Same same) {
  if (slots.empty()) slots.resize(kFirstSlots);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    S& slot = slots[i];
    if (slot.Hash == 0 || (slot.Hash == hash && same(slot))) return slot;
  }
}

// Doubles `slots` (from a small start), keeping every entry.
template <class S>
void Grow(std::vector<S>& slots) {
  std::vector<S> old = std::move(slots);
  slots.clear();
  slots.resize(old.size() * 2);
  const std::size_t mask = slots.size() - 1;
  for (S& s : old) {
    if (s.Hash == 0) continue;
    std::size_t i = s.Hash & mask;
    while (slots[i].Hash != 0) i = (i + 1) & mask;
    slots[i] = std::move(s);
  }
}

}  // namespace

template <class S>
void LiteralStrings::Fill(Table<S>& table, S& slot, S entry) {
  if (used_ >= kMaxEntries) return;
  slot = std::move(entry);
  ++used_;
  // At most half full, so that probes stay short and an empty slot always ends them.
  if (++table.Entries * 2 > table.Slots.size()) Grow(table.Slots);
}

value::TypedValue LiteralStrings::Get(std::string_view text) {
  if (text.size() > kMaxBytes) return value::StringVal(text);
  const std::uint64_t hash = AsciiHash(text);
  if (hash == 0) return value::StringVal(text);
  Slot& slot =
      Probe(strings_.Slots, hash, [text](const Slot& s) { return s.Val.AsString() == text; });
  if (slot.Hash != 0) return slot.Val;
  value::TypedValue v = value::StringVal(text);
  Fill(strings_, slot, Slot{hash, v});
  return v;
}

const value::TypedValue* LiteralStrings::FindNumber(std::string_view text) {
  if (text.empty() || text.size() > kMaxBytes || IsInlineWhole(text)) return nullptr;
  const std::uint64_t hash = AsciiHash(text);
  if (hash == 0 || numbers_.Slots.empty()) return nullptr;
  NumberSlot& slot =
      Probe(numbers_.Slots, hash, [text](const NumberSlot& s) { return s.Text == text; });
  return slot.Hash != 0 ? &slot.Val : nullptr;
}

void LiteralStrings::KeepNumber(std::string_view text, const value::TypedValue& v) {
  if (text.empty() || text.size() > kMaxBytes || IsInlineWhole(text)) return;
  const std::uint64_t hash = AsciiHash(text);
  if (hash == 0) return;
  NumberSlot& slot =
      Probe(numbers_.Slots, hash, [text](const NumberSlot& s) { return s.Text == text; });
  if (slot.Hash == 0) Fill(numbers_, slot, NumberSlot{hash, v, text});
}

}  // namespace ovpolicy::vyr::vyrsyntax
