/*
 * Turns bracketed names such as "[red]" into terminal escape sequences through a lookup table, and
 * cuts out the run of tokens that starts a text. Color and ColorPrefix both ask TokenEnd where a
 * token ends, so they agree on what a token is, but only Color looks the name up. The table is
 * sorted, freed of duplicates and then indexed by name length in its constructor; the index holds
 * positions, so it has to come last. Lookups only read the table.
 */
#include "meta/streams/color.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "unicode/charclass.h"
#include "unicode/utf8.h"

namespace ovpolicy::meta::streams {
namespace {

// Bytes that may stand between the brackets of a token: letters in either case, digits, "_"
// and "-".
constexpr std::array<bool, 256> kNameByte = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  t['_'] = true;
  t['-'] = true;
  return t;
}();

// The cast keeps bytes from 0x80 up from becoming negative indices where char is signed.
bool IsNameByte(char c) { return kNameByte[static_cast<unsigned char>(c)]; }

// Returns the end of the token that starts with the "[" at `open`, or 0 when none starts there.
std::size_t TokenEnd(std::string_view text, std::size_t open) {
  std::size_t j = open + 1;
  while (j < text.size() && IsNameByte(text[j])) ++j;
  // At least one name byte and a closing bracket are required: for "[red]" at 0, j stops at 4 and
  // the result is 5, while "[]" and "[red" give 0. A real end is at least open + 3, so 0 can't be
  // mistaken for one.
  if (j == open + 1 || j >= text.size() || text[j] != ']') return 0;
  return j + 1;
}

bool IsSpaceAt(std::string_view text, std::size_t pos, std::size_t* len) {
  const auto d = unicode::DecodeAt(text, pos);
  *len = d.Length;
  return d.Codepoint >= 0 && unicode::IsWhiteSpace(static_cast<char32_t>(d.Codepoint));
}

}  // namespace

ColorTable::ColorTable(std::vector<std::pair<std::string, std::string>> codes) {
  entries_.reserve(codes.size());
  for (auto& [name, code] : codes) {
    entries_.push_back(Entry{std::move(name), "\x1b[" + code + "m"});
  }
  // The stable sort leaves pairs of one name in their given order and std::unique keeps the first
  // of each run, so the earliest pair wins.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.Name < b.Name; });
  entries_.erase(std::unique(entries_.begin(), entries_.end(),
                             [](const Entry& a, const Entry& b) { return a.Name == b.Name; }),
                 entries_.end());
  for (std::size_t i = 0; i < entries_.size() && i <= UINT16_MAX; ++i) {
    const std::size_t len = entries_[i].Name.size();
    if (len <= kIndexedLength) byLength_[len].push_back(static_cast<std::uint16_t>(i));
  }
}

const std::string* ColorTable::Sequence(std::string_view name) const {
  // An empty name must not reach name[0], and with more than 65535 entries the 16-bit positions
  // may not cover the table; these cases and names over 24 bytes use the binary search below.
  if (!name.empty() && name.size() <= kIndexedLength && entries_.size() <= UINT16_MAX) {
    for (const std::uint16_t i : byLength_[name.size()]) {
      const Entry& e = entries_[i];
      // Names in one bucket have equal length, so comparing that many bytes is a full match. In
      // the default table "red" is compared with "dim" and "red" only.
      if (e.Name[0] == name[0] && std::memcmp(e.Name.data(), name.data(), name.size()) == 0) {
        return &e.Sequence;
      }
    }
    return nullptr;
  }
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                                   [](const Entry& e, std::string_view n) { return e.Name < n; });
  if (it == entries_.end() || it->Name != name) return nullptr;
  return &it->Sequence;
}

const std::shared_ptr<const ColorTable>& DefaultColors() {
  // The table is never deleted, so the returned reference stays usable while other static objects
  // are destroyed.
  static const auto* table = new std::shared_ptr<const ColorTable>(
      std::make_shared<const ColorTable>(std::vector<std::pair<std::string, std::string>>{
          {"default", "39"},       {"_default_", "49"},
          {"black", "30"},         {"_black_", "40"},
          {"red", "31"},           {"_red_", "41"},
          {"green", "32"},         {"_green_", "42"},
          {"yellow", "33"},        {"_yellow_", "43"},
          {"blue", "34"},          {"_blue_", "44"},
          {"magenta", "35"},       {"_magenta_", "45"},
          {"cyan", "36"},          {"_cyan_", "46"},
          {"light_gray", "37"},    {"_light_gray_", "47"},
          {"dark_gray", "90"},     {"_dark_gray_", "100"},
          {"light_red", "91"},     {"_light_red_", "101"},
          {"light_green", "92"},   {"_light_green_", "102"},
          {"light_yellow", "93"},  {"_light_yellow_", "103"},
          {"light_blue", "94"},    {"_light_blue_", "104"},
          {"light_magenta", "95"}, {"_light_magenta_", "105"},
          {"light_cyan", "96"},    {"_light_cyan_", "106"},
          {"white", "97"},         {"_white_", "107"},
          {"bold", "1"},           {"dim", "2"},
          {"underline", "4"},      {"blink_slow", "5"},
          {"blink_fast", "6"},     {"invert", "7"},
          {"hidden", "8"},         {"reset", "0"},
          {"reset_bold", "21"},
      }));
  return *table;
}

std::string ColorFormatter::Color(std::string_view text) const {
  std::string out;
  std::size_t copied = 0;  // text before this offset is in `out`
  std::size_t pos = 0;
  bool expanded = false;
  bool matched = false;
  while (pos < text.size()) {
    const void* hit = std::memchr(text.data() + pos, '[', text.size() - pos);
    if (hit == nullptr) break;
    const std::size_t open = static_cast<const char*>(hit) - text.data();
    const std::size_t end = TokenEnd(text, open);
    if (end == 0) {
      // Moves past this bracket only, so the inner token of "[[red]]" is still found; the skipped
      // text is copied later because `copied` stays put.
      pos = open + 1;
      continue;
    }
    if (!matched) {
      out.reserve(text.size() + 16);
      matched = true;
    }
    out.append(text.data() + copied, open - copied);
    // Dropping both brackets leaves the name: for "[red]" at 0, end is 5 and the length is 5 - 0 -
    // 2 = 3.
    const std::string* seq =
        Colors ? Colors->Sequence(text.substr(open + 1, end - open - 2)) : nullptr;
    if (seq != nullptr) {
      if (!Disable) out += *seq;
      expanded = true;
    } else {
      out.append(text.data() + open, end - open);
    }
    copied = pos = end;
  }
  if (!matched) return std::string(text);
  out.append(text.data() + copied, text.size() - copied);
  if (expanded && Reset && !Disable) out += "\x1b[0m";
  return out;
}

std::string ColorPrefix(std::string_view text) {
  std::size_t begin = 0;
  std::size_t len = 0;
  while (begin < text.size() && IsSpaceAt(text, begin, &len)) begin += len;
  std::size_t end = begin;
  while (end < text.size() && text[end] == '[') {
    const std::size_t next = TokenEnd(text, end);
    if (next == 0) break;
    end = next;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace ovpolicy::meta::streams
