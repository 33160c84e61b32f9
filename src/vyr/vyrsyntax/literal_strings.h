// The values of one parse's literal texts, shared between equal short texts.
#pragma once

// Thread-safety: one thread at a time (the parser's); the values it hands out are immutable
// and safe to share.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "value/typed_value.h"

namespace ovpolicy::vyr::vyrsyntax {

/// Makes the string values of literal texts. Configuration repeats the same short strings
/// ("prod", map keys, enum-like settings) many times over, so a short ASCII text seen before
/// in the same parse gets the value made for it then: one value node instead of one per
/// occurrence. Number literals that need a node of their own (fractions, large numbers) are
/// shared the same way, by their literal text. The table is bounded (kMaxEntries texts of at
/// most kMaxBytes bytes), so a source of all-different texts costs it little; other texts get
/// a value of their own.
class LiteralStrings {
 public:
  /// The longest text that is shared.
  static constexpr std::size_t kMaxBytes = 64;
  /// The most texts that are remembered; later new texts are not.
  static constexpr std::size_t kMaxEntries = 4096;

  /// The string value of `text` (the same as value::StringVal(text)).
  value::TypedValue Get(std::string_view text);

  /// The value kept for the number literal `text` by `KeepNumber`, or null. Short whole
  /// numbers are never kept: their values hold no node to share.
  const value::TypedValue* FindNumber(std::string_view text);
  /// Keeps `v` as the value of the number literal `text`, whose bytes must stay in place while
  /// the table lives (the parsed source's do); within the same bounds as the strings.
  void KeepNumber(std::string_view text, const value::TypedValue& v);

  /// The number of texts remembered.
  std::size_t size() const { return used_; }

 private:
  struct Slot {
    std::uint64_t Hash = 0;  // 0 marks an empty slot
    value::TypedValue Val;
  };
  struct NumberSlot {
    std::uint64_t Hash = 0;  // 0 marks an empty slot
    value::TypedValue Val;
    std::string_view Text;  // the number's literal text
  };
  // A table of slots and the entries it holds.
  template <class S>
  struct Table {
    std::vector<S> Slots;
    std::size_t Entries = 0;
  };
  // Fills `slot`, an empty slot of `table`, with `entry` unless both tables together hold
  // kMaxEntries entries.
  template <class S>
  void Fill(Table<S>& table, S& slot, S entry);

  Table<Slot> strings_;
  Table<NumberSlot> numbers_;  // its slots are made when the first number comes
  std::size_t used_ = 0;       // the entries of both tables
};

}  // namespace ovpolicy::vyr::vyrsyntax
