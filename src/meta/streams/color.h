// Colour markup: "[red]", "[bold]", "[reset]" and the other names become ANSI SGR sequences.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovpolicy::meta::streams {

/// A map from markup name to SGR parameter text ("red" -> "31"), looked up case-sensitively.
class ColorTable {
 public:
  /// Makes a table from (name, code) pairs; a later pair for the same name is ignored.
  explicit ColorTable(std::vector<std::pair<std::string, std::string>> codes);

  /// Returns the escape sequence ESC "[" code "m" of `name`, or nullptr when it is no entry.
  const std::string* Sequence(std::string_view name) const;
  /// Returns the number of names.
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string Name;
    std::string Sequence;
  };
  // Names up to this length are found through their length; markup is short.
  static constexpr std::size_t kIndexedLength = 24;
  std::vector<Entry> entries_;  // sorted by name
  // The positions in `entries_` of the names of each length up to kIndexedLength.
  std::array<std::vector<std::uint16_t>, kIndexedLength + 1> byLength_;
};

/// The 43 colour and style names of the console ("default", "_red_", "bold", "reset", ...).
const std::shared_ptr<const ColorTable>& DefaultColors();

/// Expands colour markup with a table and two switches.
struct ColorFormatter {
  /// The names and their codes.
  std::shared_ptr<const ColorTable> Colors = DefaultColors();
  /// When set, known names are removed instead of being replaced by sequences.
  bool Disable = false;
  /// When set, a text in which a known name was expanded gets ESC "[0m" appended.
  bool Reset = false;

  /// Returns `text` with every markup token of a known name expanded; other tokens and the text
  /// between tokens are copied unchanged.
  std::string Color(std::string_view text) const;
};

/// Returns the run of markup tokens (known names or not, in any case) at the start of `text`
/// once surrounding white space is removed, unexpanded; empty when it starts with none.
std::string ColorPrefix(std::string_view text);

}  // namespace ovpolicy::meta::streams
